// The caller's network address, for the first line of a call in the logs.
//
// Where it comes from, first found wins: REMOTE_ADDR and REMOTE_PORT (a
// systemd socket unit with Accept=yes), SOCAT_PEERADDR and SOCAT_PEERPORT
// (socat's EXEC), else the peer of the line's descriptor when it is a TCP
// socket (a BBS that hands the door its socket). The variables come from
// whoever started the door: only the characters an address has are kept
// and the text is bounded, so nothing else reaches a log.
#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace kivo {

// "203.0.113.5:4711", "[2001:db8::1]:4711", "203.0.113.5" without a port;
// empty when nothing tells. fd < 0: the variables only.
std::string callerAddress(int fd, const EnvironmentLookup& env = processEnvironment);

// An address and port from outside, cleaned and joined as above.
std::string addressText(std::string_view address, std::string_view port);

}  // namespace kivo
