// Fatal input/output error: a file operation whose failure the program does
// not handle ends the program with the DOS error number as its exit code,
// after a one-line message on the local screen that names the number.
//
// The local screen belongs to upper layers, so the line goes through a
// settable reporter; the default one writes it to stderr. The door kit
// installs a reporter that writes to the local screen.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kivo {

// Receives the message line (CP437 bytes, no line end).
using FatalIoReporter = std::function<void(std::string_view line)>;

// Installs a reporter; an empty function restores the default (stderr).
void setFatalIoReporter(FatalIoReporter reporter);

// The message line for a DOS error number:
// "\xFE ERROR: Fatal input/output error <n>".
std::string fatalIoMessage(int dosError);

// Reports the message, then endProgram(dosError). A reporter that throws
// (ProgramEnd included) is not stopped.
[[noreturn]] void fatalIoError(int dosError);

// fatalIoError(result) when result is not 0.
inline void checkIo(int result) {
  if (result != 0) fatalIoError(result);
}

}  // namespace kivo
