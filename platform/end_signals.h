// Signals that end the call: SIGTERM, SIGHUP and, when no local console
// reads keys, SIGINT.
//
// A BBS (or the system shutting down, or a terminal hanging up) ends a door
// with a signal. Dying of it at once would leave the call half done: uploads
// without their catalogue lines, the caller's totals and EXITINFO.BBS not
// written back, work files behind. So the first such signal only raises a
// flag, which the line reports as a lost carrier and the kit as the end of
// the call at its next safe point; the door then ends as a lost carrier
// does. A second one ends the program at once (the terminal restored first),
// for a door that does not get to its safe point.
//
// SIGPIPE never ends the program: a caller gone is noticed by the line.
#pragma once

namespace kivo {

// Installs the handler for sig (idempotent). No SA_RESTART: a sleeping poll
// wakes up and the wait that holds it looks at the flag.
void watchEndSignal(int sig);
// The signal that asked for the end of the call; 0 while none came.
int endSignalReceived();
// SIGPIPE ignored for the rest of the run (children get the default back).
void ignoreBrokenPipes();
// For tests: forgets a received signal.
void clearEndSignal();

}  // namespace kivo
