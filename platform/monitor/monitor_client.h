// The monitor's end of the node socket (kivo-monitor): connecting, the
// door's hello for a listing, and finding the sockets of a BBS tree.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/monitor/monitor_protocol.h"

namespace kivo {

// The socket a kivo-monitor argument names: a directory's kivo.mon, else
// the path itself.
std::string monitorSocketOf(const std::string& nodeDirOrSocket);

// A connected, non-blocking, close-on-exec socket to the door at path; -1
// with a sentence for the sysop in *error when there is none.
int connectMonitor(const std::string& path, std::string* error = nullptr);

// Connects, reads the door's hello and goes again; nullopt (and *error) when
// no door answers within the time.
std::optional<monitor::DoorHello> askDoorHello(const std::string& path,
                                               std::chrono::milliseconds timeout,
                                               std::string* error = nullptr);

// The Unix sockets under dir (at most `depth` directories down, links not
// followed), sorted by path.
std::vector<std::string> findSockets(const std::string& dir, int depth = 6);

}  // namespace kivo
