// Helpers for end-to-end tests that run the real programs.
//
//   - programPath("kivo"): a program of this build (KIVO_BINARY_DIR);
//   - TempDir: a fresh directory, removed with everything in it;
//   - SampleBbs: a tree written by the real kivo-mkbbs, with the settings of
//     its kivo.env (drive C:, RA, COMSPEC, the node directory);
//   - ChildProcess: a program started with a chosen environment, working
//     directory and descriptors, waited for with a time-out (killed when it
//     runs over), its standard output and error captured in files;
//   - LocalKeys: a pipe for KIVO_KEYS=fd:N that types a key only once the
//     door waits for one (see typeWhenWaiting);
//   - TelnetCaller: the caller's end of a socket pair for KIVO_COMn=
//     telnet-fd:N; answers the door's option negotiation, undoes IAC
//     doubling, waits for text with a time-out.
//
// Every wait is bounded; a test that times out fails instead of hanging.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/ra_records.h"

namespace kivo::e2e {

// The last line of the door's menu, after which it waits for a hot key.
inline constexpr std::string_view kMenuEnd = "Press one of the keys in brackets.";
// The descriptors the tests hand the door: its local keys (KIVO_KEYS=fd:20)
// and the caller's line (KIVO_COM1=telnet-fd:21 and the like).
inline constexpr int kKeysFd = 20;
inline constexpr int kLineFd = 21;

// EXITINFO.BBS as read back from disk; a short file reads as if padded with
// zero bytes.
ExitInfo exitInfoOf(const std::string& bytes);

// The host path of a program of this build.
std::string programPath(std::string_view name);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);
// Text with its ANSI sequences (ESC [ ... final byte) and AVATAR attribute
// codes (^V ^A x) removed, for comparing what a caller reads.
std::string plainText(std::string_view text);
// A tar.gz holding a FILE_ID.DIZ and a payload.bin, made with tar(1).
void makeTarGz(const std::string& path, const std::string& diz, const std::string& payload);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The environment of kivo.env plus the host paths of the tree.
struct SampleBbs {
  TempDir dir;
  std::string root;  // the tree (drive C:)
  std::string node;  // RA/NODE1, the door's current directory
  std::map<std::string, std::string> env;
  // A file of the tree by its path under the root ("RA/NODE1/KIVO.LOG").
  std::string path(std::string_view relative) const { return root + "/" + std::string(relative); }
  std::string nodeFile(std::string_view name) const { return node + "/" + std::string(name); }
};

// Runs kivo-mkbbs into a fresh directory with these options. Fails the
// test (and returns a tree without files) when it cannot.
SampleBbs makeSampleBbs(const std::vector<std::string>& options = {});

struct Spawn {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  // The environment: the test's own, with these set ...
  std::map<std::string, std::string> env;
  // ... and these removed.
  std::vector<std::string> unset;
  // Descriptors for the child: child descriptor N gets the parent's M.
  std::vector<std::pair<int, int>> fds;
};

class ChildProcess {
 public:
  explicit ChildProcess(const Spawn& spawn);
  ~ChildProcess();  // kills and reaps a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The exit code, 128 + signal when a signal ended it, nullopt when it is
  // still running after timeout (then it is killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same, calling `meanwhile` (which waits a few milliseconds, say for
  // the caller's side to be readable) instead of sleeping between looks.
  std::optional<int> wait(std::chrono::milliseconds timeout,
                          const std::function<void()>& meanwhile);
  bool running();
  // True when the child, or a process it started, sleeps in poll/epoll (it
  // waits for input).
  bool waitingInPoll() const;
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outFile_, errFile_;
  TempDir files_;
};

// Keys for KIVO_KEYS=fd:N. The write end stays here; childFd() goes to the
// child (and is closed here after the spawn with closeChildEnd()).
class LocalKeys {
 public:
  LocalKeys();
  ~LocalKeys();
  int childFd() const { return read_; }
  void closeChildEnd();
  // Waits until the door has taken every key typed so far and sleeps
  // waiting for more, then types bytes. False on time-out.
  bool typeWhenWaiting(ChildProcess& door, std::string_view bytes,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void type(std::string_view bytes);
  // type for a door that may have ended: false then, and no failure
  // (SIGPIPE must be ignored).
  bool offer(std::string_view bytes);
  // Bytes typed but not yet read by the door.
  int unread() const;

 private:
  int read_ = -1, write_ = -1;
};

class TelnetCaller {
 public:
  TelnetCaller();
  ~TelnetCaller();
  int childFd() const { return door_; }
  void closeChildEnd();
  // The caller dials a TCP port on the loopback instead (the socket pair is
  // dropped); tries for at most `timeout` while nothing listens yet.
  bool connectTo(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Everything the door sent so far (telnet commands removed).
  const std::string& received() const { return text_; }
  // Waits until the text has arrived after position `from` of received();
  // its position after the text, nullopt on time-out or when the door hung
  // up first.
  std::optional<std::size_t> waitFor(std::string_view text, std::size_t from = 0,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the first of several texts after `from`: its index in texts,
  // nullopt on time-out or hang-up.
  std::optional<std::size_t> waitForAny(
      const std::vector<std::string>& texts, std::size_t from = 0,
      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads until the door closes the connection; false on time-out.
  bool waitForHangUp(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool hungUp() const { return closed_; }
  // Types bytes (IAC doubled).
  void send(std::string_view bytes);
  // Sends bytes as they are: telnet commands of the test's own.
  void sendRaw(std::string_view bytes);
  // sendRaw for a caller who may find the line gone: false then, and no
  // failure.
  bool offer(std::string_view bytes);
  // The caller drops the line.
  void hangUp();
  // Reads what is there now, waiting at most ms.
  void pump(int ms);

 private:
  void feed(unsigned char b);
  void reply(unsigned char verb, unsigned char option);
  int mine_ = -1, door_ = -1;
  bool closed_ = false;
  std::string text_;
  int state_ = 0;  // 0 data, 1 after IAC, 2 after a verb, 3 in a subnegotiation, 4 IAC in it
  unsigned char verb_ = 0;
};

// The door in the tree's node directory with the tree's settings, headless
// and without a speaker; a test adds its line or keys.
Spawn headlessDoor(const SampleBbs& bbs);

// The port a headless door with KIVO_COM1=tcp-listen:127.0.0.1:0 says on
// standard error that it waits on ("kivo: Waiting for a caller on
// 127.0.0.1:PORT"); 0 when it has not said so within `limit`. The door
// picks and holds the port itself: a port found free beforehand and let go
// may be taken by another program before the door binds it.
int portTheDoorWaitsOn(ChildProcess& door,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

// Lets the door's minutes pass in seconds: its clock (libfaketime, preloaded)
// runs `speed` times as fast as the test's, starting at second `second` of a
// minute of today's time, and its sleeps and polls are as much shorter. The
// door itself is unchanged. False (with a failure) when libfaketime is not
// installed (scripts/deps installs it).
bool fastClock(Spawn& spawn, int speed, int second);

// Waits for the door to end while reading the caller's side: on a socket
// pair, output the caller has not read counts as unsent, and the door
// drains it before it ends.
std::optional<int> waitReading(ChildProcess& door, TelnetCaller& caller,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Reads fd (a pty's master, a pipe) until `text` has come or `limit` has
// passed, or the other side is gone; everything read.
std::string readUntil(int fd, std::string_view text, std::chrono::milliseconds limit);

// True when two terminal settings are the same in every flag and control
// character: a pty given back as the door found it.
bool sameModes(const termios& a, const termios& b);

}  // namespace kivo::e2e
