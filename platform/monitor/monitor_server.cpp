#include "platform/monitor/monitor_server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/signals.h"

namespace kivo {

namespace {

// --- Socket addresses -----------------------------------------------------

// Runs op with the address of path. A path too long for sun_path is reached
// from its directory (the door is one thread, so a short change of the
// current directory is safe). False with errno set when it cannot.
template <typename Op>
bool atAddress(const std::string& path, Op op) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return op(addr);
  }
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) return false;
  bool ok = false;
  if (::chdir(dir.c_str()) == 0) {
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    ok = op(addr);
    int saved = errno;
    if (::fchdir(here) != 0) {
      // Nothing sensible is left to do; the caller's error stands.
    }
    errno = saved;
  }
  ::close(here);
  return ok;
}

// True when a listener answers on the socket at path.
bool someoneListens(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool live = atAddress(path, [&](const sockaddr_un& a) {
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return r == 0 || errno == EAGAIN || errno == EINPROGRESS;
  });
  ::close(fd);
  return live;
}

// How long accepting pauses when accept() finds no free descriptor.
constexpr int kAcceptPauseMs = 250;

std::int64_t monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The soft descriptor limit, or a large number when there is none.
std::int64_t descriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return INT_MAX;
  return static_cast<std::int64_t>(r.rlim_cur);
}

void setEvents(int epollFd, int fd, std::uint32_t events, bool add) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  epoll_ctl(epollFd, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

}  // namespace

std::optional<std::string> monitorPathFromSetting(const char* setting,
                                                  const std::string& nodeDirectory) {
  std::string value = setting ? setting : "";
  if (value.empty()) return nodeDirectory + "/kivo.mon";
  std::string lower;
  for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "none") return std::nullopt;
  if (value.front() == '/') return value;
  return nodeDirectory + "/" + value;
}

std::string currentDirectoryPath() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

std::optional<uid_t> socketPeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return std::nullopt;
  return cred.uid;
}

bool peerAllowed(std::optional<uid_t> peer, uid_t ownUid) {
  return peer && (*peer == ownUid || *peer == 0);
}

std::unique_ptr<MonitorServer> MonitorServer::listen(const std::string& path, Options options,
                                                     std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<MonitorServer> {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("exists and is not a socket; left alone");
    if (someoneListens(path)) return fail("another program is listening on it");
    // Left by a door that did not end: ours to replace.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail(std::string("cannot remove the old socket: ") + std::strerror(errno));
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  // Mode 0600 from the start: no moment in which another user could connect.
  mode_t oldMask = ::umask(0177);
  bool bound = atAddress(path, [&](const sockaddr_un& a) {
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  });
  int bindErrno = errno;
  ::umask(oldMask);
  if (!bound) {
    ::close(fd);
    return fail(std::string("cannot make the socket: ") + std::strerror(bindErrno));
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
      ::lstat(path.c_str(), &st) != 0) {
    int saved = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return fail(std::string("cannot listen: ") + std::strerror(saved));
  }
  int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    int saved = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return fail(std::string("epoll: ") + std::strerror(saved));
  }
  setEvents(epollFd, fd, EPOLLIN, true);
  int keysFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (keysFd < 0) {
    int saved = errno;
    ::unlink(path.c_str());
    ::close(fd);
    ::close(epollFd);
    return fail(std::string("eventfd: ") + std::strerror(saved));
  }
  setEvents(epollFd, keysFd, EPOLLIN, true);
  int timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timerFd < 0) {
    int saved = errno;
    ::unlink(path.c_str());
    ::close(fd);
    ::close(epollFd);
    ::close(keysFd);
    return fail(std::string("timerfd: ") + std::strerror(saved));
  }
  setEvents(epollFd, timerFd, EPOLLIN, true);
  return std::unique_ptr<MonitorServer>(new MonitorServer(
      path, fd, epollFd, keysFd, timerFd, st.st_dev, st.st_ino, std::move(options)));
}

MonitorServer::MonitorServer(std::string path, int listenFd, int epollFd, int keysFd, int timerFd,
                             dev_t dev, ino_t ino, Options options)
    : path_(std::move(path)),
      listenFd_(listenFd),
      epollFd_(epollFd),
      keysFd_(keysFd),
      timerFd_(timerFd),
      dev_(dev),
      ino_(ino),
      options_(std::move(options)),
      words_(keepPath(path_)) {
  if (!options_.peerUid) options_.peerUid = socketPeerUid;
}

MonitorServer::~MonitorServer() {
  forgetPath(words_);
  struct stat st {};
  // Only our own socket: a file someone put there since is not ours.
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(path_.c_str());
  for (auto& c : clients_) ::close(c->fd);
  ::close(listenFd_);
  ::close(keysFd_);
  ::close(timerFd_);
  ::close(epollFd_);
}

void MonitorServer::service() {
  // One look at what is ready: a door that asks for keys after every line
  // pays one system call here when nothing is.
  epoll_event events[16];
  int n = epoll_wait(epollFd_, events, 16, 0);
  for (int e = 0; e < n; ++e) {
    int fd = events[e].data.fd;
    if (fd == listenFd_) {
      acceptSome();
      continue;
    }
    if (fd == keysFd_) continue;  // keys queued: readable until they are read
    if (fd == timerFd_) {
      std::uint64_t expirations;
      if (::read(timerFd_, &expirations, sizeof expirations) < 0) {
        // Nothing to read: an earlier pass took it.
      }
      if (acceptPausedUntil_ != 0 && monotonicMs() >= acceptPausedUntil_) {
        acceptPausedUntil_ = 0;
        setEvents(epollFd_, listenFd_, EPOLLIN, false);
      }
      continue;
    }
    std::size_t i = 0;
    while (i < clients_.size() && clients_[i]->fd != fd) ++i;
    if (i == clients_.size()) continue;  // closed meanwhile
    Client& c = *clients_[i];
    bool ok = true;
    if ((events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) ok = readFrom(c);
    if (ok && (events[e].events & EPOLLOUT) != 0) ok = flush(c);
    if (!ok) close(i);
  }
  closeLateHellos();
  armTimer();
}

void MonitorServer::acceptSome() {
  for (int n = 0; n < options_.acceptsPerTurn; ++n) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      adopt(fd);
      continue;
    }
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The connection waits in the backlog; asking again at once would
      // only spin. The listening socket is left unwatched for a moment.
      acceptPausedUntil_ = monotonicMs() + kAcceptPauseMs;
      setEvents(epollFd_, listenFd_, 0, false);
    }
    return;  // EAGAIN, or a connection gone before it was taken
  }
}

void MonitorServer::turnAway(int fd, std::string_view why) {
  ++turnedAway_;
  // A fresh socket's buffer takes these few bytes at once; what it does
  // not take is lost with the connection.
  std::vector<std::uint8_t> bytes;
  MonitorStatus s = status_ ? status_() : MonitorStatus{};
  monitor::DoorHello hello;
  hello.node = s.node;
  hello.minutesLeft = s.minutesLeft;
  hello.caller = s.caller;
  hello.activity = s.activity;
  bytes = monitor::encodeDoorHello(hello);
  const std::vector<std::uint8_t> refused = monitor::encodeRefused(why);
  bytes.insert(bytes.end(), refused.begin(), refused.end());
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    // Gone already: nothing to tell.
  }
  ::close(fd);
}

void MonitorServer::closeLateHellos() {
  const std::int64_t now = monotonicMs();
  for (std::size_t i = 0; i < clients_.size();) {
    const Client& c = *clients_[i];
    if (!c.input.greeted() && now - c.acceptedMs >= options_.helloDeadlineMs) {
      ++lateHellos_;
      close(i);
      continue;
    }
    ++i;
  }
}

void MonitorServer::armTimer() {
  std::int64_t due = acceptPausedUntil_;
  for (const auto& c : clients_) {
    if (c->input.greeted()) continue;
    const std::int64_t d = c->acceptedMs + options_.helloDeadlineMs;
    if (due == 0 || d < due) due = d;
  }
  itimerspec spec{};
  if (due != 0) {
    const std::int64_t wait = std::max<std::int64_t>(due - monotonicMs(), 1);
    spec.it_value.tv_sec = static_cast<time_t>(wait / 1000);
    spec.it_value.tv_nsec = static_cast<long>((wait % 1000) * 1000000);
  }
  timerfd_settime(timerFd_, 0, &spec, nullptr);
}

void MonitorServer::adopt(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (!peerAllowed(options_.peerUid(fd), geteuid())) {
    ++refused_;
    ::close(fd);
    return;
  }
  // Descriptors are handed out lowest first: one numbered this high means
  // every one below it is taken.
  if (fd + options_.descriptorReserve >= descriptorLimit()) {
    turnAway(fd, "the door keeps its last descriptors for the call");
    return;
  }
  if (clients_.size() >= options_.maxMonitors) {
    turnAway(fd, "already " + std::to_string(options_.maxMonitors) +
                     " monitors on this node; try again later");
    return;
  }
  auto c = std::make_unique<Client>();
  c->fd = fd;
  c->acceptedMs = monotonicMs();
  setEvents(epollFd_, fd, EPOLLIN, true);
  clients_.push_back(std::move(c));
  Client& added = *clients_.back();
  greet(added);
  if (!flush(added)) close(clients_.size() - 1);
  armTimer();
}

void MonitorServer::greet(Client& c) {
  MonitorStatus s = status_ ? status_() : MonitorStatus{};
  monitor::DoorHello hello;
  hello.node = s.node;
  hello.minutesLeft = s.minutesLeft;
  hello.caller = s.caller;
  hello.activity = s.activity;
  enqueue(c, monitor::encodeDoorHello(hello));
  enqueue(c, monitor::encodeScreen(last_));
}

void MonitorServer::enqueue(Client& c, std::vector<std::uint8_t> frame) {
  if (c.behind) return;
  if (c.queued + frame.size() > options_.backlogLimit && !c.queue.empty()) {
    // Fallen behind: keep only the frame being written, then the whole
    // screen when it has caught up.
    while (c.queue.size() > (c.frontSent > 0 ? 1u : 0u)) c.queue.pop_back();
    c.queued = c.queue.empty() ? 0 : c.queue.front().size() - c.frontSent;
    if (c.queue.empty()) c.frontSent = 0;
    c.behind = true;
    return;
  }
  c.queued += frame.size();
  c.queue.push_back(std::move(frame));
}

bool MonitorServer::flush(Client& c) {
  for (;;) {
    while (!c.queue.empty()) {
      const std::vector<std::uint8_t>& front = c.queue.front();
      ssize_t n = ::send(c.fd, front.data() + c.frontSent, front.size() - c.frontSent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          watch(c);
          return true;
        }
        return false;
      }
      c.frontSent += static_cast<std::size_t>(n);
      c.queued -= static_cast<std::size_t>(n);
      if (c.frontSent == front.size()) {
        c.queue.pop_front();
        c.frontSent = 0;
      }
    }
    if (!c.behind) break;
    // Caught up: the whole screen puts it in step again.
    c.behind = false;
    enqueue(c, monitor::encodeScreen(last_));
  }
  watch(c);
  return true;
}

void MonitorServer::watch(Client& c) {
  bool want = !c.queue.empty();
  if (want == c.watchingOut) return;
  c.watchingOut = want;
  setEvents(epollFd_, c.fd, EPOLLIN | (want ? EPOLLOUT : 0u), false);
}

bool MonitorServer::readFrom(Client& c) {
  std::uint8_t buf[512];
  std::vector<std::uint8_t> keys;
  // A bounded amount per pass, so a monitor that floods cannot hold the
  // door in here.
  for (int pass = 0; pass < 8; ++pass) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;  // the monitor went
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    if (c.input.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), keys) ==
        monitor::MonitorInput::Result::Fault) {
      ++faults_;
      return false;
    }
  }
  pushKeys(keys);
  return true;
}

void MonitorServer::pushKeys(const std::vector<std::uint8_t>& keys) {
  // A type-ahead of 256 bytes; beyond it keys are dropped, whole.
  constexpr std::size_t kMaxQueued = 256;
  bool wereEmpty = keys_.empty();
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t len = keys[i] == 0 ? 2 : 1;
    if (keys_.size() + len <= kMaxQueued)
      keys_.insert(keys_.end(), keys.begin() + static_cast<std::ptrdiff_t>(i),
                   keys.begin() + static_cast<std::ptrdiff_t>(i + len));
    i += len;
  }
  if (wereEmpty && !keys_.empty()) {
    std::uint64_t one = 1;
    if (::write(keysFd_, &one, sizeof one) < 0) {
      // Only full at 2^64 - 1 keys: cannot happen.
    }
  }
}

std::uint8_t MonitorServer::readKey() {
  if (keys_.empty()) return 0;
  std::uint8_t k = keys_.front();
  keys_.pop_front();
  if (keys_.empty()) {
    std::uint64_t count;
    if (::read(keysFd_, &count, sizeof count) < 0) {
      // Already clear.
    }
  }
  return k;
}

void MonitorServer::close(std::size_t index) {
  int fd = clients_[index]->fd;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
}

void MonitorServer::publish(const Screen& screen) {
  if (clients_.empty()) {
    last_ = screen;
    return;
  }
  // Monitors that fell behind get the whole screen later; when no monitor
  // is in step there is nothing to work out.
  bool anyInStep = false;
  for (const auto& c : clients_) anyInStep = anyInStep || !c->behind;
  if (!anyInStep) {
    last_ = screen;
    return;
  }
  std::vector<std::uint8_t> frame = monitor::encodeChanges(last_, screen);
  last_ = screen;
  if (frame.empty()) return;
  for (std::size_t i = 0; i < clients_.size();) {
    Client& c = *clients_[i];
    enqueue(c, frame);
    // A socket that was full is written when it says it has room.
    if (!c.watchingOut && !flush(c)) {
      close(i);
      continue;
    }
    ++i;
  }
}

void MonitorServer::bell() {
  for (std::size_t i = 0; i < clients_.size();) {
    Client& c = *clients_[i];
    enqueue(c, monitor::encodeBell());
    if (!c.watchingOut && !flush(c)) {
      close(i);
      continue;
    }
    ++i;
  }
}

MonitoredKeyboard::MonitoredKeyboard(Keyboard& local, MonitorServer& monitors, Clock& clock,
                                     int serviceEveryMs)
    : local_(local), monitors_(monitors), clock_(clock), serviceEveryMs_(serviceEveryMs) {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) return;
  for (int fd : {local_.pollFd(), monitors_.pollFd()})
    if (fd >= 0) setEvents(epollFd_, fd, EPOLLIN, true);
}

MonitoredKeyboard::~MonitoredKeyboard() {
  if (epollFd_ >= 0) ::close(epollFd_);
}

bool MonitoredKeyboard::keyWaiting() {
  if (local_.keyWaiting()) return true;
  if (monitors_.keyWaiting()) return true;
  // The text display asks after every byte: the clock is read only every
  // 32nd time and the sockets looked at every few milliseconds at most
  // (the door also looks before every sleep).
  if (serviced_ && ++calls_ % 32 != 0) return false;
  std::int64_t now = clock_.monotonicMs();
  if (serviced_ && now - lastService_ < serviceEveryMs_) return false;
  serviced_ = true;
  lastService_ = now;
  monitors_.service();
  return monitors_.keyWaiting();
}

std::uint8_t MonitoredKeyboard::readKey() {
  // The scan code of an extended key comes from where its 0 came from.
  bool scanCode = scanFrom_ != Side::None;
  Side from = scanCode ? scanFrom_ : (local_.keyWaiting() ? Side::Local : Side::Monitors);
  std::uint8_t k = from == Side::Local ? local_.readKey() : monitors_.readKey();
  scanFrom_ = (!scanCode && k == 0) ? from : Side::None;
  return k;
}

void MonitoredSpeaker::tone(int hz) {
  speaker_.tone(hz);
  if (sounding_) return;
  sounding_ = true;
  std::int64_t now = nowMs_();
  if (rang_ && now - lastBell_ < minGapMs_) return;
  rang_ = true;
  lastBell_ = now;
  monitors_.bell();
}

void MonitoredSpeaker::silence() {
  speaker_.silence();
  sounding_ = false;
}

}  // namespace kivo
