// Running the command interpreter from the door kit: COMSPEC (asked through
// kitEnvironment) with a parameter string, the caller's line released and the local display handed
// back around it (platform/child_process.h does the work).
//
// The line is released (drained, kept open) only when there is one, i.e.
// not in local mode, and taken back afterwards; a socket or standard
// input/output line's descriptor goes to a transfer program but never to the
// sysop's shell, whose standard descriptors are the sysop's terminal. The
// display goes through KitHooks::suspendLocal / resumeLocal, and the screen is
// redrawn (KitHooks::beforeSleep) first so the sysop sees the latest text.
//
// A caller of this that ends with stopLine instead (FOSSIL deinit) hands the
// child no inheritable line: call this with the line still open.
//
// While the child runs the door keeps serving its monitors
// (KitHooks::whileChildRuns), and the bottom row of the local screen tells
// them what runs: a transfer's progress lines as the program reports them
// (its progress pipe, platform/child_process.h), or that the sysop's shell
// is active; sysop keys sent meanwhile are answered there with a note that
// they cannot act. The row is put back as it was when the child ends.
#pragma once

#include <string_view>

#include "doorkit/kit.h"
#include "platform/child_process.h"

namespace kivo {

enum class ChildUse {
  Transfer,    // a program that talks to the caller over the line
  SysopShell,  // an interactive shell on the sysop's terminal
};

ChildResult runComspec(DoorKit& kit, std::string_view parameters,
                       ChildUse use = ChildUse::Transfer);

}  // namespace kivo
