// TtySession: the controlling terminal while the local console holds it.
//
// One per process, shared by the display and the terminal keyboard (both
// hold a shared_ptr; the last one to let go ends the session). Opening it
// saves the terminal's modes and puts it in raw mode: no echo, no line
// editing, no signals from Ctrl-C / Ctrl-Z (they are keys, as on the PC),
// no XON/XOFF, 8-bit input, CR left as CR. Output processing is left on for
// the display library.
//
// The terminal comes back as it was on every way out: the destructor (normal
// end and ProgramEnd unwinding), and, as the session's last words
// (signals.h), exit() without unwinding and every signal that ends the
// program (when the program has set up its signals). The words only write
// the display's prepared "leave full screen" bytes and set the saved modes:
// both are async-signal-safe. A forked child that calls exit() leaves the
// terminal alone.
//
// After SIGCONT (a stop) the signal handler puts raw mode back; the display
// redraws when takeContinued() says so, and after SIGWINCH when
// takeResized() does.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

namespace kivo {

class TtySession {
 public:
  // The open session, or a new one on /dev/tty. nullptr when the process has
  // no controlling terminal or is not in its foreground (a background job
  // would be stopped by the first mode change); *why says which.
  static std::shared_ptr<TtySession> acquire(std::string* why = nullptr);
  // The open session, nullptr when there is none.
  static std::shared_ptr<TtySession> current();

  TtySession(const TtySession&) = delete;
  TtySession& operator=(const TtySession&) = delete;
  ~TtySession();

  // The terminal, open for reading and writing (close-on-exec).
  int fd() const { return fd_; }

  // Around a child process: the modes as they were before the session, and
  // back to raw afterwards. Nested calls count.
  void suspend();
  void resume();
  bool suspended() const { return suspendDepth_ > 0; }

  // Bytes written to the terminal by the emergency restore (at most 511).
  void setEmergencyReset(std::string_view bytes);

  // Puts raw mode back (the display does after SIGCONT); not while
  // suspended, and only when in the foreground.
  void reapplyRawMode();

 private:
  TtySession(int fd, const termios& original);
  int fd_;
  termios original_;
  int suspendDepth_ = 0;
};

// True when fd refers to the process's controlling terminal.
bool isControllingTerminal(int fd);

}  // namespace kivo
