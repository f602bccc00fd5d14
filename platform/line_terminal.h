// LineTerminal: a line's descriptors that are terminals (a BBS that runs
// its doors on a pseudo-terminal, sshd, `script`), in raw mode while the
// line holds them.
//
// Raw mode is the serial driver's view of a line: no echo, no line editing,
// no CR/NL translation either way, no output processing, no XON/XOFF and no
// signals from bytes, 8 bits, every byte passed as it is. The modes found
// the first time are the ones put back, exactly, whenever the line lets go
// for good (deinit, hang-up, the destructor); a child that is handed the
// line (the transfer program) gets it raw, and raw mode is set again when
// the line is taken back, whatever the child left.
//
// For the ways out that do not unwind, the found modes are last words
// (signals.h): a signal that ends the program and exit() without unwinding
// put them back while the line holds the terminal. A SIGKILL cannot be caught:
// kivo-dropfile, the door's parent, restores the terminal after its child.
#pragma once

#include <termios.h>

#include <string>

namespace kivo {

// The raw modes for a line, from the modes a terminal has (its speed kept).
termios rawLineModes(const termios& found);

class LineTerminal {
 public:
  LineTerminal() = default;
  ~LineTerminal();
  LineTerminal(const LineTerminal&) = delete;
  LineTerminal& operator=(const LineTerminal&) = delete;

  // Raw mode on whichever of inFd and outFd is a terminal (once when both
  // are the same one). The modes are read before any is changed, and only
  // the first time. False with *why when a terminal refuses its modes.
  bool take(int inFd, int outFd, std::string* why);
  // The modes found, back on every terminal taken.
  void giveBack();
  bool any() const { return count_ > 0; }

 private:
  struct Held {
    int fd = -1;
    termios found{};
    int words = -1;  // the last words that put `found` back
  };
  Held held_[2];
  int count_ = 0;
  bool known_ = false;
  bool raw_ = false;
};

}  // namespace kivo
