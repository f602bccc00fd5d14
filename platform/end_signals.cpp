#include "platform/end_signals.h"

#include <signal.h>

#include <csignal>

#include "platform/line_terminal.h"
#include "platform/tty_session.h"

namespace kivo {
namespace {

volatile sig_atomic_t gEndSignal = 0;

void onEndSignal(int sig) {
  if (gEndSignal == 0) {
    gEndSignal = sig;
    return;
  }
  // The second one: the terminals back as they were, then die of the signal.
  TtySession::emergencyRestore();
  restoreLineTerminalsNow();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

}  // namespace

void watchEndSignal(int sig) {
  struct sigaction sa {};
  sa.sa_handler = onEndSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(sig, &sa, nullptr);
}

int endSignalReceived() { return gEndSignal; }

void ignoreBrokenPipes() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
}

void clearEndSignal() { gEndSignal = 0; }

}  // namespace kivo
