// copyFile: a whole-file copy in 2048-byte blocks through the DOS layer.
#include "support/file_copy.h"

#include <cstdint>

#include "platform/dosfile.h"
#include "platform/fatal_io.h"

namespace kivo {

int copyFile(const PString& source, const PString& destination) {
  if (source == destination) return 1;
  File in;
  if (in.open(source.view(), Access::Read, Share::DenyWrite) != 0) return 2;
  // Two names for one host file (other case, another drive letter, a host
  // path): creating the destination would empty the source.
  if (in.isSameFile(destination.view())) {
    checkIo(in.close());
    return 1;
  }
  File out;
  if (out.create(destination.view(), Access::Write, Share::DenyWrite) != 0) {
    checkIo(in.close());
    return 3;
  }
  std::uint8_t block[kCopyBlockSize];
  std::size_t got = 0;
  std::size_t written = 0;
  do {
    checkIo(in.read(block, sizeof block, got));
    checkIo(out.write(block, got, written));
  } while (got != 0 && written == got);
  checkIo(in.close());
  checkIo(out.close());
  return written == got ? 0 : 4;
}

}  // namespace kivo
