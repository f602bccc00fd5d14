// A protocol program (sz, rz) started with its standard input and output on
// one end of a socket pair, so that every byte it exchanges with the caller
// passes through our relay, and its messages (standard error) on a pipe.
//
// The program is executed directly from an argument vector (execvp: a bare
// name is looked up in PATH), never through a shell, so no byte of a file
// name or of a setting is interpreted. The child gets no other descriptor of
// ours (in particular not the caller's line), the default action for every
// signal, an empty signal mask, the working directory asked for, and the
// environment with the given variables set (LC_ALL=C keeps its messages in
// the wording that we read). A failed exec is told apart from a program that
// ran: the child reports errno through a close-on-exec pipe. The child is
// killed when the transfer program ends, however it ends (parent-death
// signal), so a killed transfer leaves no sz or rz talking to the caller.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace kivo {

struct StreamChild {
  pid_t pid = -1;
  int streamFd = -1;   // our end of the socket pair: the child's stdin and stdout
  int messageFd = -1;  // read end of the child's standard error
  int error = 0;       // errno of a failed start; 0 once started
  bool started() const { return pid > 0; }
};

StreamChild startStreamChild(const std::vector<std::string>& argv, const std::string& workDir,
                             const std::vector<std::pair<std::string, std::string>>& setEnv);

// Waits up to timeoutMs for the child to end; its exit status, 128 + the
// signal's number when a signal ended it, or -1 when it is still running.
int waitStreamChild(pid_t pid, int timeoutMs);

// Ends the child: SIGTERM (lrzsz then sends the cancel sequence on its
// stream), and SIGKILL when it has not ended after graceMs. Returns its exit
// status as waitStreamChild does.
int stopStreamChild(pid_t pid, int graceMs);

// Closes the descriptors of the child that are still open.
void closeStreamChild(StreamChild& child);

}  // namespace kivo
