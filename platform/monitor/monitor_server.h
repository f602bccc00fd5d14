// MonitorServer: the door's local screen and keyboard offered on a Unix
// socket to kivo-monitor (the protocol is platform/monitor/monitor_protocol.h).
//
// listen() makes the socket mode 0600 at its path. A socket file left there
// by a door that was killed (nobody answers on it) is replaced; a live one
// (another door answers) or a file that is no socket is left alone and the
// door runs without monitors. The socket is removed when the server goes
// (every ProgramEnd unwinds through it), and by a signal that ends the
// program or asks for its end, as last words (signals.h, when the program
// has set up its signals); the server itself installs no handler. Only a
// file that is still ours (same device and inode) is removed when it goes.
//
// A connecting peer is accepted only when it runs as the door's own user or
// as root (SO_PEERCRED, through Options::peerUid so tests can show a
// refusal); anyone else is closed at once.
//
// Nothing here ever blocks the door: every socket is non-blocking and
// written with MSG_NOSIGNAL. Each monitor has a queue of whole frames; when
// it would grow beyond backlogLimit the monitor has fallen behind: its
// queued frames are dropped (but the one being written is finished, so the
// framing holds), nothing more is queued for it, and once its queue is empty
// it is sent the whole screen and is in step again. A monitor that
// disconnects, or sends anything the protocol does not allow, is closed; the
// door goes on.
//
// Every peer is bounded, as sshd bounds its own: at most maxMonitors
// connections at once (a peer past the cap is sent the door's Hello, so
// `kivo-monitor --list` still sees the node, then a Refused that says why,
// and is closed); a monitor that has not sent its Hello within
// helloDeadlineMs is closed; one service() accepts at most acceptsPerTurn
// connections, so a connect/close storm costs the door a bounded amount of
// work per turn. Monitors never take the descriptors the door's own
// bookkeeping needs (EXITINFO.BBS, the logs, the catalogues, the transfer
// program's pipes): a connection whose descriptor leaves fewer than
// descriptorReserve free under RLIMIT_NOFILE is refused the same way, and
// when accept() itself finds no descriptor the socket is left unwatched
// for a moment instead of being asked again at once.
//
// The door drives it from its own waits: publish() after each redraw of the
// local screen, service() whenever pollFd() is readable (new monitors, their
// keys, queued frames that can now be written). MonitoredKeyboard puts the
// monitors' keys beside the local keyboard's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/monitor/monitor_protocol.h"
#include "platform/screen.h"
#include "platform/speaker.h"

namespace kivo {

// What the door says of the call to a monitor that attaches.
struct MonitorStatus {
  std::uint16_t node = 0;
  std::int32_t minutesLeft = 0;
  std::string caller;    // CP437
  std::string activity;  // what the node is doing (monitor::DoorHello)
};

// The socket's path from KIVO_MONITOR: unset or empty, kivo.mon in
// nodeDirectory; "none" (any case), no socket; a relative path is taken
// from nodeDirectory.
std::optional<std::string> monitorPathFromSetting(const char* setting,
                                                  const std::string& nodeDirectory);
// The current directory as a host path ("." when it cannot be told).
std::string currentDirectoryPath();

// The peer's user id on a connected Unix socket by SO_PEERCRED; nullopt
// when it cannot be told.
std::optional<uid_t> socketPeerUid(int fd);

// Whether a peer of this user id may attach to a door of ownUid: the same
// user or root.
bool peerAllowed(std::optional<uid_t> peer, uid_t ownUid);

class MonitorServer {
 public:
  struct Options {
    // The user id of a connected peer. Empty: socketPeerUid.
    std::function<std::optional<uid_t>(int fd)> peerUid;
    // Bytes queued for one monitor before it counts as fallen behind.
    std::size_t backlogLimit = 64 * 1024;
    // Connections at once, greeted or not.
    std::size_t maxMonitors = 4;
    // Time a new connection has for its Hello.
    int helloDeadlineMs = 3000;
    // New connections taken in one service().
    int acceptsPerTurn = 4;
    // Descriptors that stay free for the door whatever the monitors do.
    int descriptorReserve = 32;
  };

  // The server on `path`; nullptr, with the reason in *error, when the
  // socket cannot be made there.
  static std::unique_ptr<MonitorServer> listen(const std::string& path, Options options,
                                               std::string* error = nullptr);
  ~MonitorServer();
  MonitorServer(const MonitorServer&) = delete;
  MonitorServer& operator=(const MonitorServer&) = delete;

  const std::string& path() const { return path_; }
  // Readable when service() has something to do or keys are queued.
  int pollFd() const { return epollFd_; }
  // Accepts monitors, reads their keys, writes what they can take now.
  void service();
  // The local screen as it is now: its changes go to every monitor that is
  // in step.
  void publish(const Screen& screen);
  // The door's speaker sounded.
  void bell();
  void setStatus(std::function<MonitorStatus()> status) { status_ = std::move(status); }

  // Keys from the monitors, in the BIOS view (an extended key's two bytes
  // always together).
  bool keyWaiting() const { return !keys_.empty(); }
  std::uint8_t readKey();

  std::size_t monitorCount() const { return clients_.size(); }
  // Peers closed at once for their user id, and monitors closed for a
  // protocol fault, since the start.
  int refusedCount() const { return refused_; }
  int faultCount() const { return faults_; }
  // Peers turned away at the cap or for the descriptor reserve, and
  // monitors closed for a Hello that did not come in time.
  int turnedAwayCount() const { return turnedAway_; }
  int lateHelloCount() const { return lateHellos_; }
  // A connected socket taken as if it had just been accepted (the peer
  // check included); for tests and the fuzz target.
  void adopt(int fd);

 private:
  struct Client {
    int fd = -1;
    monitor::MonitorInput input;
    std::deque<std::vector<std::uint8_t>> queue;
    std::size_t frontSent = 0;  // bytes of queue.front() already written
    std::size_t queued = 0;     // bytes in queue not yet written
    bool behind = false;        // fallen behind: the whole screen is due
    bool watchingOut = false;   // registered for EPOLLOUT
    std::int64_t acceptedMs = 0;
  };

  MonitorServer(std::string path, int listenFd, int epollFd, int keysFd, int timerFd, dev_t dev,
                ino_t ino, Options options);
  void acceptSome();
  void turnAway(int fd, std::string_view why);
  void closeLateHellos();
  // Arms the timer for the next Hello deadline or the end of a pause.
  void armTimer();
  void greet(Client& c);
  void enqueue(Client& c, std::vector<std::uint8_t> frame);
  // Writes what the socket takes; false when the monitor is gone.
  bool flush(Client& c);
  // Reads and handles its bytes; false when it is to be closed.
  bool readFrom(Client& c);
  void watch(Client& c);
  void close(std::size_t index);
  void pushKeys(const std::vector<std::uint8_t>& keys);

  std::string path_;
  int listenFd_;
  int epollFd_;
  int keysFd_;   // an eventfd, readable while keys are queued
  int timerFd_;  // a timerfd: Hello deadlines, the end of an accept pause
  dev_t dev_;
  ino_t ino_;
  Options options_;
  int words_;  // the last words that remove the socket (signals.h)
  std::function<MonitorStatus()> status_;
  std::vector<std::unique_ptr<Client>> clients_;
  Screen last_;  // the screen the monitors in step have
  std::deque<std::uint8_t> keys_;
  int refused_ = 0;
  int faults_ = 0;
  int turnedAway_ = 0;
  int lateHellos_ = 0;
  std::int64_t acceptPausedUntil_ = 0;  // 0: accepting
};

// The local keyboard and the monitors' keys together: a key from either is
// a local key. The local keyboard's keys come first when both have one; an
// extended key's two bytes come from the same side. pollFd() is readable
// when either side has something to do. keyWaiting() services the monitors
// at most every serviceEveryMs, and looks at the clock for it only at every
// 32nd call (the door asks after every byte it shows); the door also
// services them before each sleep.
class MonitoredKeyboard final : public Keyboard {
 public:
  MonitoredKeyboard(Keyboard& local, MonitorServer& monitors, Clock& clock, int serviceEveryMs = 2);
  ~MonitoredKeyboard() override;
  MonitoredKeyboard(const MonitoredKeyboard&) = delete;
  MonitoredKeyboard& operator=(const MonitoredKeyboard&) = delete;
  bool keyWaiting() override;
  std::uint8_t readKey() override;
  int pollFd() const override { return epollFd_; }

 private:
  enum class Side { None, Local, Monitors };
  Keyboard& local_;
  MonitorServer& monitors_;
  Clock& clock_;
  int serviceEveryMs_;
  bool serviced_ = false;
  std::int64_t lastService_ = 0;
  unsigned calls_ = 0;
  int epollFd_ = -1;
  Side scanFrom_ = Side::None;  // the side whose 0 was read last
};

// The door's speaker, with each sound also passed to the monitors as one
// bell (at most one in minGapMs, so music does not become a drum roll).
class MonitoredSpeaker final : public Speaker {
 public:
  MonitoredSpeaker(Speaker& speaker, MonitorServer& monitors, std::function<std::int64_t()> nowMs,
                   int minGapMs = 500)
      : speaker_(speaker), monitors_(monitors), nowMs_(std::move(nowMs)), minGapMs_(minGapMs) {}
  void tone(int hz) override;
  void silence() override;

 private:
  Speaker& speaker_;
  MonitorServer& monitors_;
  std::function<std::int64_t()> nowMs_;
  int minGapMs_;
  bool sounding_ = false;
  std::int64_t lastBell_ = 0;
  bool rang_ = false;
};

}  // namespace kivo
