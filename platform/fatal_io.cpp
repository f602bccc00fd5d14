// Fatal input/output error: the message line, then program end.
#include "platform/fatal_io.h"

#include <unistd.h>

#include <utility>

#include "platform/program_end.h"

namespace kivo {

namespace {

// A function-local static is built on first use, so a reporter can be installed even during static
// initialization.
FatalIoReporter& reporterSlot() {
  static FatalIoReporter reporter;
  return reporter;
}

void reportToStderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t k = ::write(STDERR_FILENO, p, left);
    // write may take only part of the line, hence the loop; an error drops the rest, so the
    // program still gets to its end.
    if (k <= 0) break;
    p += k;
    left -= static_cast<std::size_t>(k);
  }
}

}  // namespace

void setFatalIoReporter(FatalIoReporter reporter) { reporterSlot() = std::move(reporter); }

std::string fatalIoMessage(int dosError) {
  // The space ends the \xFE escape, which would otherwise take in following hex digits.
  return std::string("\xFE ERROR: Fatal input/output error ") + std::to_string(dosError);
}

void fatalIoError(int dosError) {
  std::string line = fatalIoMessage(dosError);
  if (const FatalIoReporter& reporter = reporterSlot()) {
    reporter(line);
  } else {
    reportToStderr(line);
  }
  endProgram(dosError);
}

}  // namespace kivo
