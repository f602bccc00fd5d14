// The process's signals, with one owner: each program calls setUpSignals()
// once at the start of main (as tmux's proc_set_signals does), nothing else
// sets a disposition, and nothing is put back at the end, so the order in
// which the parts of a program end does not matter.
//
//   SIGPIPE      ignored: a write to a peer that has gone fails with EPIPE,
//                which the line and the relay notice.
//   end signals  (SignalSetup::endSignals; the door: SIGTERM, SIGHUP and,
//                when no local console reads ^C as a key, SIGINT)
//                The first raises the end flag and removes the paths among
//                the last words (nobody attaches to a program that is
//                ending); the program ends at its next safe point. A second
//                one says the last words and ends the program at once.
//   passed on   (SignalSetup::passedOn; kivo-dropfile: SIGTERM, SIGHUP,
//                SIGINT) to the child that the program waits for.
//   SIGINT, SIGTERM, SIGHUP, SIGQUIT otherwise: the last words, then death
//                by the signal; one ignored at the start (nohup) stays so.
//   SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT: the last words, then the
//                handler found at the first setup (a sanitizer's) or the
//                default action.
//   SIGWINCH, SIGCONT: flags (takeResized, takeContinued); after SIGCONT a
//                terminal that is raw gets its raw modes back at once.
//
// Last words are a fixed set of async-signal-safe things to do before the
// program dies of a signal, which the parts of the program fill and clear
// instead of installing handlers: a terminal to give back (bytes that leave
// full screen, then its modes as found) and a path to remove (a socket).
// A signal sees a word whole or not at all. The terminals are also given
// back at exit() without unwinding. Words belong to the process that filled
// them: a forked child that dies says none.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace kivo {

struct SignalSetup {
  // The signals that ask for the end of the program instead of ending it.
  std::initializer_list<int> endSignals = {};
  // The signals passed on to the child named by passSignalsTo (a program
  // that waits for the door): when another program sent them, they go on
  // to the child; one the terminal raised has reached the child's group
  // already and is dropped, as is any once the child has ended. Until the
  // first passSignalsTo they end the program as the others do.
  std::initializer_list<int> passedOn = {};
};

void setUpSignals(const SignalSetup& setup);
// The child that gets the passed-on signals; -1 once it has ended.
void passSignalsTo(pid_t child);

// The end signal that came first; 0 while none came.
int endSignalReceived();
// For tests: forgets a received end signal.
void clearEndSignal();

// True once after each SIGWINCH / SIGCONT.
bool takeResized();
bool takeContinued();

// --- Last words -----------------------------------------------------------

struct TerminalWords {
  int fd = -1;
  termios found{};            // the modes given back
  int when = TCSANOW;         // tcsetattr's action for them (TCSADRAIN: after the bytes)
  bool rawAfterStop = false;  // after SIGCONT, in the foreground, `raw` again
  termios raw{};
};

// A terminal to give back; armed at once. A slot number, -1 when all are
// taken.
int keepTerminal(const TerminalWords& words);
// Bytes written to it before its modes (at most 511; a later call replaces
// them).
void setTerminalBytes(int slot, std::string_view bytes);
// Disarmed, it is not given back (its modes are as found already).
void armTerminal(int slot, bool armed);
void forgetTerminal(int slot);

// A path to remove. A slot number, -1 when all are taken or it is too long.
int keepPath(const std::string& path);
void forgetPath(int slot);

// One terminal's words, now (its owner ends normally).
void giveBackTerminal(int slot);
// What a dying signal says, now.
void sayLastWords();
// Only the terminals (exit() does this).
void giveBackTerminals();

// Every signal back to its default action and none blocked, in a forked
// child before exec (async-signal-safe), so the program starts as it would
// from a shell.
void resetSignalsForExec();

}  // namespace kivo
