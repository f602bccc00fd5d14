// The local keyboard on Linux: bytes from the terminal or from KIVO_KEYS,
// decoded into the BIOS view by KeyDecoder.
//
// StreamKeyboard reads one descriptor as bytes arrive (a terminal, a pipe, a
// file) and never blocks: keyWaiting() takes what is there, stamps it with
// the clock and feeds the decoder. readKey() gives the next decoded byte
// (0 when none is queued, which only happens against the seam's rule; the
// scan code of an extended key is always queued with its 0).
//
// pollFd() is an epoll descriptor that is readable exactly when
// keyWaiting() has something to do: bytes on the source, decoded keys still
// queued, or the escape delay of a pending ESC run out (a timer). So a wait
// that sleeps in poll() on it sees a lone ESC 50 ms after it was typed
// without polling the keyboard itself. A regular file cannot be watched: it
// is read as keys are taken (a few hundred at a time), and at its end the
// source is finished.
//
// Reading stops for a while when many keys are queued, so a long paste or a
// long key file is not cut by the decoder's type-ahead limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "platform/local_console.h"

namespace kivo {

class TtySession;

class StreamKeyboard final : public Keyboard {
 public:
  // fd is read, and closed at the end when closeFd. keepAlive holds the
  // terminal session the descriptor belongs to (nullptr otherwise).
  StreamKeyboard(int fd, bool closeFd, Clock& clock, KeyDecoder::Options options,
                 std::shared_ptr<TtySession> keepAlive = nullptr);
  ~StreamKeyboard() override;
  StreamKeyboard(const StreamKeyboard&) = delete;
  StreamKeyboard& operator=(const StreamKeyboard&) = delete;

  bool keyWaiting() override;
  std::uint8_t readKey() override;
  int pollFd() const override { return epollFd_; }

  // The source has ended (end of file, hang-up) and every key was taken.
  bool exhausted() const { return ended_ && !decoder_.hasKey() && !decoder_.pending(); }

 private:
  void pump();
  void readSource();
  void endSource();
  void updateWakeups();

  int fd_;
  bool closeFd_;
  Clock& clock_;
  KeyDecoder decoder_;
  std::shared_ptr<TtySession> session_;
  bool watchable_ = false;  // fd_ is in the epoll set
  bool ended_ = false;
  int epollFd_ = -1;
  int timerFd_ = -1;  // the escape delay
  int eventFd_ = -1;  // keys queued
  bool eventSet_ = false;
  std::int64_t timerArmedFor_ = -1;
};

// A keyboard with nothing ever waiting: no local console.
class NoKeyboard final : public Keyboard {
 public:
  bool keyWaiting() override { return false; }
  std::uint8_t readKey() override { return 0; }
};

// The sysop's keyboard for this run:
// - KIVO_KEYS set: its file or fd:N (the descriptor is made close-on-exec
//   and left open at the end), decoded as UTF-8 whatever the locale;
// - else KIVO_LOCAL=none, a line on the terminal or on standard input, or
//   no controlling terminal: no keyboard;
// - else the controlling terminal (raw mode while the keyboard lives),
//   UTF-8 when the locale says so.
// Never nullptr. A setting that cannot be used gives no keyboard and a
// line for the sysop in *note (empty otherwise).
std::unique_ptr<Keyboard> makeLocalKeyboard(const LocalSettings& settings, const LineUse& line,
                                            Clock& clock, std::string* note = nullptr);

}  // namespace kivo
