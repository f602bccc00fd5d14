// Child processes: the command interpreter (COMSPEC) and the programs it
// runs, started and waited for while the door steps aside.
//
// A program is started directly with an argument vector, never through a
// shell, so no byte of a parameter string is ever interpreted: the string is
// cut into words at spaces and tabs and each word is one argument.
//
// Around the child (runProgram):
//   1. the caller's line is released: its output drained, the driver stops
//      reading and writing, the descriptor stays open (closing a serial port
//      may drop DTR, closing an inherited socket hangs up), and a socket or
//      standard input/output line leaves its descriptor inheritable;
//   2. the local display is suspended (the terminal handed back as it was);
//   3. the child runs in a process group of its own. When the door is in the
//      foreground of its controlling terminal the child's group becomes the
//      foreground group while it runs (so ^C and ^Z reach the child and not
//      the door) and the door's group takes it back afterwards. In the child
//      every signal has its default action and none is blocked, and every
//      descriptor above 2 is close-on-exec except the line's, when the line
//      left it inheritable and the child is meant to have it;
//   4. the door waits for it; a child stopped by job control is continued.
//      With whileWaiting or progressLine the wait is a loop of short waits
//      (at most kChildWaitSliceMs each), so the door can serve its monitors
//      and show the child's progress meanwhile;
//   5. the display is resumed and the line taken back.
//
// Whether the program could be started is told apart from how it ended: the
// child reports a failed exec through a close-on-exec pipe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line.h"

namespace kivo {

struct ChildResult {
  // The program was executed.
  bool started = false;
  // Its exit status; 128 + the signal's number when a signal ended it; -1
  // when it was not started.
  int exitCode = -1;
  // errno of the failed start (ENOENT, EACCES, ENOEXEC, ...); 0 once started.
  int error = 0;
  // The line was taken back afterwards (true when there was none).
  bool lineReacquired = true;
};

struct ChildOptions {
  // The caller's line, released before the child and taken back after it;
  // nullptr when there is none (a local call).
  Line* line = nullptr;
  // The child gets the line's descriptor when the line left it inheritable
  // (a socket or standard input/output line). False: it gets none.
  bool passLine = true;
  // Standard input, output and error of the child on the sysop's terminal
  // (the local console's session, else /dev/tty) instead of the door's own,
  // when the door is in that terminal's foreground; without such a terminal
  // on /dev/null (the door's own may be the caller's line).
  bool onTerminal = false;
  // The child (and the programs it execs) is killed when the door dies, so
  // that a transfer never goes on without the door that books it.
  bool endsWithDoor = false;
  // Written to that terminal before the child starts (onTerminal only).
  std::string terminalNote;
  // Around the child: the local display handed back, and taken again.
  std::function<void()> suspendLocal;
  std::function<void()> resumeLocal;
  // Called about every kChildWaitSliceMs while the child runs; it may wait
  // that long itself (for the door's monitors, say).
  std::function<void()> whileWaiting;
  // Each line the child writes to the pipe whose descriptor it finds in
  // KIVO_PROGRESS_FD, without its line end and at most kProgressLineMax
  // bytes (longer ones are cut), as it comes. Empty: no such pipe.
  std::function<void(std::string_view line)> progressLine;
};

constexpr int kChildWaitSliceMs = 50;
constexpr std::size_t kProgressLineMax = 200;

// The words of a parameter string: runs of bytes other than space and tab.
std::vector<std::string> parameterWords(std::string_view parameters);

// Runs the program at hostPath with args (argv[1]...; argv[0] is hostPath)
// and waits for it, with the steps of the header comment.
ChildResult runProgram(const std::string& hostPath, const std::vector<std::string>& args,
                       const ChildOptions& options = {});

// The command interpreter `comspec` (the value of COMSPEC: a DOS or host
// path, mapped through the DOS file layer) with the words of parameters. An
// empty comspec (COMSPEC unset) or a name that cannot be mapped: not
// started, error ENOENT.
ChildResult runCommandInterpreter(std::string_view comspec, std::string_view parameters,
                                  const ChildOptions& options = {});

// The process's working directory (empty when it cannot be told), and a
// change back to one: 0 or a DOS error number (3 when it is gone).
std::string currentHostDirectory();
int changeHostDirectory(const std::string& hostPath);

}  // namespace kivo
