/*
 * Feeds the bytes of one descriptor to the key decoder and keeps a single epoll descriptor
 * readable while there is a reason to ask for keys. keyWaiting() runs pump(), and so does
 * readKey() when no key is queued. pump() reads the source, lets the decoder's delay run out, then
 * has updateWakeups() match an eventfd and a timerfd to the decoder's state. Once ended_ is set
 * the source is not read again, though keys already decoded can still be taken.
 * makeLocalKeyboard() chooses the descriptor, or a keyboard that has no keys.
 */
#include "platform/keyboard_tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tty_session.h"

namespace kivo {
namespace {

// Stop reading the source while this many decoded bytes wait to be taken.
constexpr std::size_t kReadPause = 512;

bool addToEpoll(int epollFd, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// Needs at least one digit and nothing after the digits: "fd:12" gives 12, while "fd:" and "fd:1x"
// are refused. The bound of 1048576 is tested after each digit, so v cannot overflow however long
// the text is. On refusal fd keeps its old value.
bool parseFd(const std::string& text, int& fd) {
  if (text.size() < 4 || text.compare(0, 3, "fd:") != 0) return false;
  long v = 0;
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    if (v > 1 << 20) return false;
  }
  fd = static_cast<int>(v);
  return true;
}

}  // namespace

StreamKeyboard::StreamKeyboard(int fd, bool closeFd, Clock& clock, KeyDecoder::Options options,
                               std::shared_ptr<TtySession> keepAlive)
    : fd_(fd), closeFd_(closeFd), clock_(clock), decoder_(options), session_(std::move(keepAlive)) {
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epollFd_ >= 0) {
    if (timerFd_ >= 0) addToEpoll(epollFd_, timerFd_);
    if (eventFd_ >= 0) addToEpoll(epollFd_, eventFd_);
    // A regular file is refused by epoll (EPERM): it is read on demand.
    watchable_ = fd_ >= 0 && addToEpoll(epollFd_, fd_);
  }
  if (fd_ < 0) ended_ = true;
}

StreamKeyboard::~StreamKeyboard() {
  // Members are destroyed after this body, so session_ is still held while the descriptors are
  // closed.
  for (int f : {epollFd_, timerFd_, eventFd_})
    if (f >= 0) ::close(f);
  if (closeFd_ && fd_ >= 0) ::close(fd_);
}

bool StreamKeyboard::keyWaiting() {
  pump();
  return decoder_.hasKey();
}

std::uint8_t StreamKeyboard::readKey() {
  // The scan code that follows a 0 is already queued, so it is handed out without touching the
  // source again.
  if (!decoder_.hasKey()) pump();
  std::uint8_t b = decoder_.hasKey() ? decoder_.take() : 0;
  updateWakeups();
  return b;
}

void StreamKeyboard::pump() {
  // A suspended session stops only the reading. The tick below still runs, so an ESC held from
  // before is resolved on time.
  if (!ended_ && (session_ == nullptr || !session_->suspended())) readSource();
  decoder_.tick(clock_.monotonicMs());
  if (ended_) decoder_.finish();
  updateWakeups();
}

void StreamKeyboard::readSource() {
  std::uint8_t buf[256];
  // The limit is soft: at 511 queued bytes another read of up to 256 still happens, well under the
  // decoder's 4096. A half-read sequence keeps the loop going past the limit, or the pause could
  // leave its remaining bytes unread until the escape delay splits it.
  while (!ended_ && (decoder_.queued() < kReadPause || decoder_.pending())) {
    if (watchable_) {
      // The descriptor may be a blocking one, so a poll with no timeout asks before each read.
      // POLLHUP goes on to the read, which collects the bytes still buffered before the end shows.
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      if ((p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return;
      if (p.revents & POLLNVAL) {
        endSource();
        return;
      }
    }
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // end of file, hang-up (EIO) or a broken descriptor
      endSource();
      return;
    }
    std::int64_t now = clock_.monotonicMs();
    for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf[i], now);
  }
}

void StreamKeyboard::endSource() {
  ended_ = true;
  // A hung-up descriptor stays readable to epoll, so leaving it in the set would wake every poll()
  // on pollFd() at once.
  if (watchable_) epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd_, nullptr);
  watchable_ = false;
  decoder_.finish();
}

void StreamKeyboard::updateWakeups() {
  if (eventFd_ >= 0) {
    // Readable while keys are queued (or a file still has bytes to read).
    bool want = decoder_.hasKey() || (!ended_ && !watchable_ && fd_ >= 0);
    // eventSet_ mirrors whether the eventfd's counter is non-zero, so a system call is made only
    // when the wanted state changes, not for each key.
    if (want && !eventSet_) {
      std::uint64_t one = 1;
      if (::write(eventFd_, &one, sizeof one) == sizeof one) eventSet_ = true;
    } else if (!want && eventSet_) {
      std::uint64_t v;
      if (::read(eventFd_, &v, sizeof v) == sizeof v || errno == EAGAIN) eventSet_ = false;
    }
  }
  if (timerFd_ >= 0) {
    std::int64_t deadline = decoder_.deadline();
    if (deadline == timerArmedFor_) return;
    std::uint64_t expirations;
    // Takes any expiration already recorded, so the old one no longer shows as readable. The timer
    // is non-blocking, which ends the loop when none is left.
    while (::read(timerFd_, &expirations, sizeof expirations) > 0) {
    }
    itimerspec spec{};
    if (deadline >= 0) {
      // One millisecond over, so the timer never fires before the clock,
      // which counts whole milliseconds, has reached the deadline.
      std::int64_t wait = deadline - clock_.monotonicMs() + 1;
      // An it_value of zero would disarm the timer instead of firing it, so a deadline already
      // past waits 1 ms. With a deadline of 1050 at time 1000, wait is 51: 0 seconds and 51000000
      // nanoseconds.
      if (wait < 1) wait = 1;
      spec.it_value.tv_sec = static_cast<time_t>(wait / 1000);
      spec.it_value.tv_nsec = static_cast<long>(wait % 1000) * 1000000L;
    }
    timerfd_settime(timerFd_, 0, &spec, nullptr);
    timerArmedFor_ = deadline;
  }
}

std::unique_ptr<Keyboard> makeLocalKeyboard(const LocalSettings& settings, const LineUse& line,
                                            Clock& clock, std::string* note) {
  if (note) note->clear();
  auto fail = [&](std::string why) -> std::unique_ptr<Keyboard> {
    if (note) *note = std::move(why);
    return std::make_unique<NoKeyboard>();
  };
  if (!settings.keys.empty()) {
    KeyDecoder::Options options;
    options.utf8 = true;
    int fd = -1;
    if (settings.keys.compare(0, 3, "fd:") == 0) {
      if (!parseFd(settings.keys, fd) || fcntl(fd, F_GETFD) < 0)
        return fail("KIVO_KEYS: " + settings.keys + " is not an open descriptor");
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      return std::make_unique<StreamKeyboard>(fd, false, clock, options);
    }
    fd = ::open(settings.keys.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return fail("KIVO_KEYS: cannot open " + settings.keys + ": " + std::strerror(errno));
    return std::make_unique<StreamKeyboard>(fd, true, clock, options);
  }
  if (settings.local == "none") return std::make_unique<NoKeyboard>();
  if (!settings.local.empty() && settings.local != "tty")
    return fail("KIVO_LOCAL: unknown value '" + settings.local + "' (tty or none)");
  if (line.tty || line.standardInput) return std::make_unique<NoKeyboard>();
  std::string why;
  std::shared_ptr<TtySession> session = TtySession::acquire(&why);
  if (!session) {
    // Only an explicit request for the terminal reports why it failed; with the setting empty,
    // having no terminal is an ordinary case and leaves the note empty.
    if (settings.local == "tty") return fail("KIVO_LOCAL=tty: " + why);
    return std::make_unique<NoKeyboard>();
  }
  KeyDecoder::Options options;
  options.utf8 = localeIsUtf8();
  // The descriptor comes from the session, so closeFd is false, and the shared pointer keeps the
  // session alive as long as the keyboard.
  return std::make_unique<StreamKeyboard>(session->fd(), false, clock, options, session);
}

}  // namespace kivo
