// What a forked child does before it execs a program: only async-signal-safe
// calls, since the parent may have had other threads.
#pragma once

#include <sys/types.h>

namespace kivo {

// The highest descriptor number worth looking at when close_range is
// missing; asked in the parent, before fork.
int descriptorLimit();

// Every descriptor from `from` on becomes close-on-exec, except `keep`
// (-1: none); `limit` bounds the one-by-one fallback.
void closeOnExecFrom(int from, int keep, int limit);

// The signals go back to their defaults with signals.h's
// resetSignalsForExec.

// The child, and every program it becomes by exec, is killed (SIGKILL, the
// parent-death signal) when `parent` ends; a parent already gone ends it at
// once. For the children that must not go on after the door: the transfer
// program and its sz/rz.
void endWithParent(pid_t parent);

}  // namespace kivo
