#include "platform/exec_prep.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace kivo {

int descriptorLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 65536));
  return 65536;
}

void closeOnExecFrom(int from, int keep, int limit) {
  auto markRange = [limit](unsigned first, unsigned last) {
    if (first > last) return;
#ifdef CLOSE_RANGE_CLOEXEC
    // On failure, such as a kernel without this call, the loop below does the work.
    if (close_range(first, last, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    unsigned end = std::min(last, static_cast<unsigned>(limit - 1));
    for (unsigned fd = first; fd <= end; ++fd) {
      int flags = fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
        fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
  };
  // With from 3 and keep 5 the ranges are 3-4 and 6 up; with keep 3 the first is 3-2, which
  // markRange skips.
  if (keep >= from) {
    markRange(static_cast<unsigned>(from), static_cast<unsigned>(keep - 1));
    markRange(static_cast<unsigned>(keep + 1), UINT_MAX);
  } else {
    markRange(static_cast<unsigned>(from), UINT_MAX);
  }
}

void endWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have gone between fork and prctl: then no signal comes.
  if (getppid() != parent) _exit(127);
}

}  // namespace kivo
