// copyFile: a whole-file copy through the DOS file layer, in 2048-byte
// blocks. Result codes:
//   0  copied
//   1  the two names are equal (exact comparison), or name the same host
//      file (so a copy can never empty its own source); nothing is done
//   2  the source cannot be opened for reading
//   3  the destination cannot be created (an existing file is replaced)
//   4  the copy ended early: fewer bytes were written than read (full disk)
// An input/output error while reading, writing or closing is not a code: it
// is a fatal input/output error (platform/fatal_io.h) and ends the program.
#pragma once

#include "platform/pstring.h"

namespace kivo {

inline constexpr int kCopyBlockSize = 2048;

int copyFile(const PString& source, const PString& destination);

}  // namespace kivo
