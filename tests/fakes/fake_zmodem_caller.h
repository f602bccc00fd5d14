// The caller's side of a ZMODEM transfer for tests: real lrzsz (rz to
// receive, sz to send) behind a relay of the caller's own onto the line
// descriptor, as a caller's terminal program would run it.
//
// Over telnet the relay is the caller's telnet client, written here apart
// from the program's telnet code so that a fault in one is not hidden by the
// same fault in the other: 0xFF goes out as IAC IAC, IAC IAC coming in is one
// 0xFF, option requests are answered (binary mode, suppress-go-ahead and the
// other side's echo accepted, anything else refused; a request for what is
// already so is not answered, RFC 1143), commands and sub-negotiations are
// dropped. The same object plays the caller's terminal at the door's prompts.
//
// Each run is bounded: the program is stopped when timeoutMs passes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::testing {

// True when sz and rz can be run (the tests skip otherwise).
bool lrzszAvailable();

struct CallerRun {
  int exitCode = -1;
  bool timedOut = false;
  std::uint64_t toLine = 0;    // data bytes the caller's program sent
  std::uint64_t fromLine = 0;  // data bytes it received
  std::string messages;        // its standard error
};

class ZmodemCaller {
 public:
  // lineFd: the caller's end of the line (a socket or a pty master); not
  // closed here. telnet: the line speaks telnet; every option starts off and
  // the other side's requests are answered.
  ZmodemCaller(int lineFd, bool telnet) : fd_(lineFd), telnet_(telnet) {}

  // The caller's terminal outside transfers: what it has been sent (telnet
  // commands taken out), waiting for a text, typing.
  const std::string& screen() const { return screen_; }
  // Waits until text has arrived after position `from` of screen(); the
  // position after it, or npos on time-out or end of the line. What arrives
  // after the text is kept for the next transfer program, as a terminal
  // that starts its rz at a prompt hands it the bytes that follow.
  std::size_t waitFor(std::string_view text, std::size_t from = 0, int timeoutMs = 20000);
  void type(std::string_view bytes);

  // rz in directory (made when missing) until it ends. abortAfter > 0: the
  // caller stops its rz (SIGTERM: it sends the cancel sequence) once it has
  // received that many bytes.
  CallerRun receive(const std::string& directory, std::uint64_t abortAfter = 0,
                    int timeoutMs = 20000);
  // sz with extraArgs (options, then files) run in workDir. abortAfter > 0:
  // the caller stops its sz (SIGTERM: it sends the cancel sequence) once it
  // has sent that many bytes. After a stopped program the caller reads and
  // drops what still comes until the line is quiet, as a terminal does.
  CallerRun send(const std::vector<std::string>& extraArgs, const std::string& workDir,
                 std::uint64_t abortAfter = 0, int timeoutMs = 20000);
  // The signal that stops the caller's program at abortAfter: SIGTERM (lrzsz
  // sends the cancel sequence) or SIGKILL (it just stops, as when the
  // caller's machine dies).
  void setStopSignal(int sig) { stopSignal_ = sig; }
  // false: the caller's sz never sends the "OO" that ends a session after
  // the receiver's ZFIN, as zssh's does not (it is dropped on the way out).
  void setSaysOverAndOut(bool says) { saysOverAndOut_ = says; }
  // The caller's line takes at most this many bytes a second (0: as fast
  // as it goes), as a slow modem would.
  void setBytesPerSecond(std::uint64_t rate) { bytesPerSecond_ = rate; }
  // The cancel sequence a terminal sends when its user declines a transfer.
  void cancel();
  // Reads and drops what comes on the line (telnet answered) until it has
  // been quiet for quietMs, for at most limitMs.
  void drainQuiet(int quietMs, std::int64_t limitMs);

 private:
  CallerRun run(const std::vector<std::string>& argv, const std::string& workDir,
                std::uint64_t abortAfter, bool abortOnReceived, int timeoutMs);
  void writeAll(const std::vector<std::uint8_t>& bytes);
  // One read from the line into `out` (telnet answered); false at its end.
  bool readInto(std::vector<std::uint8_t>& out, int timeoutMs);
  void encode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& wire);
  void decode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out,
              std::vector<std::uint8_t>& answers);

  int fd_;
  bool telnet_;
  int stopSignal_ = 15;
  bool saysOverAndOut_ = true;
  std::uint64_t bytesPerSecond_ = 0;
  std::string screen_;
  std::size_t handedOn_ = 0;  // screen_ from here on goes to the next program
  // Telnet decoder state, kept from one run to the next.
  enum class State { Data, Iac, Option, Sub, SubIac } state_ = State::Data;
  std::uint8_t command_ = 0;
  bool we_[256] = {};    // options on at our side
  bool they_[256] = {};  // options on at the other side
};

}  // namespace kivo::testing
