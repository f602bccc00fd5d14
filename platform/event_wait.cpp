/*
 * Packs the watched descriptors into a poll array and turns the results back into eventBits,
 * through one shared instance without state.
 */
#include "platform/event_wait.h"

#include <poll.h>

#include <cerrno>

namespace kivo {
namespace {

class SystemEventWait final : public EventWait {
 public:
  int waitForEvents(int lineFd, int keyFd, int timeoutMs) override {
    pollfd fds[2];
    int n = 0;
    // Slots are remembered because an unwatched line puts the keyboard in slot 0.
    int lineIndex = -1, keyIndex = -1;
    if (lineFd >= 0) {
      lineIndex = n;
      fds[n++] = pollfd{lineFd, POLLIN, 0};
    }
    if (keyFd >= 0) {
      keyIndex = n;
      fds[n++] = pollfd{keyFd, POLLIN, 0};
    }
    // A negative time-out would make poll wait without end.
    if (timeoutMs < 0) timeoutMs = 0;
    int r = ::poll(n > 0 ? fds : nullptr, static_cast<nfds_t>(n), timeoutMs);
    if (r <= 0) return 0;  // time-out, or EINTR: the caller looks again
    int ready = 0;
    // Not just POLLIN: poll also reports POLLHUP and POLLERR unasked.
    if (lineIndex >= 0 && fds[lineIndex].revents != 0) ready |= eventBits::kLine;
    if (keyIndex >= 0 && fds[keyIndex].revents != 0) ready |= eventBits::kKey;
    return ready;
  }
};

}  // namespace

EventWait& systemEventWait() {
  static SystemEventWait wait;
  return wait;
}

}  // namespace kivo
