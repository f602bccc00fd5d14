// Program end: the one way out of the program with an exit code.
//
// endProgram throws ProgramEnd, which unwinds to main(); main restores the
// terminal, flushes its output and returns the code. Tests catch ProgramEnd
// to observe every way out of the door without leaving the test process.
// Nothing else may catch it (catch (...) blocks must rethrow it).
#pragma once

namespace kivo {

struct ProgramEnd {
  int code;
};

[[noreturn]] inline void endProgram(int code) { throw ProgramEnd{code}; }

}  // namespace kivo
