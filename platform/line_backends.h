// The line backends: what stands behind each FOSSIL port on Linux.
//
// A port's line is named by KIVO_COM1 ... KIVO_COM4 (default
// serial:/dev/ttyS0 ... serial:/dev/ttyS3):
//
//   serial:DEVICE[@RATE]   a serial port through termios: raw 8N1 at the speed
//                          code's rate, or locked at RATE (the speed code is
//                          then ignored); carrier from DCD, or, on a device
//                          without modem lines (a pty), until hang-up.
//   telnet-fd:N            a connected socket on descriptor N, speaking telnet.
//   tcp-listen:HOST:PORT   waits (in init) for one telnet connection on
//                          HOST:PORT ([::1]:2323 for an IPv6 address).
//   raw-fd:N               descriptor N, bytes as they are.
//   stdio                  standard input and output, bytes as they are.
//
// raw-fd and stdio on a terminal (a BBS that runs its doors on a pty, sshd)
// put it in raw mode for the call and back as found on every way out
// (platform/line_terminal.h); a child handed the line gets it raw. When
// that terminal is also the controlling one, the door has no local console
// (lineUseOf): the sysop watches with kivo-monitor.
//
// A line that cannot be opened answers 0 ("no driver") from init(), and
// lastError() says why. Telnet: IAC doubled out and undone in, WILL ECHO,
// WILL/DO SGA, WILL/DO BINARY, every other option refused; CR LF and CR NUL
// from the caller arrive as one CR; until the caller agrees to binary mode a
// CR goes out as CR NUL. DTR off (the hang-up) shuts a socket down both
// ways and closes it, so the caller is gone even when the BBS holds the
// same socket; stdio then puts /dev/null on standard input and output (after
// shutting them down when they are a socket); a pipe is closed; on a serial
// port it lowers the DTR line. deinit (a normal return, Alt-R) keeps the
// caller connected on every line.
//
// Carrier: a socket until it closes, standard input/output and raw-fd until
// end of input, EIO, an end signal such as SIGHUP, or a broken pipe (the
// program ignores SIGPIPE, signals.h, so writes fail with EPIPE instead), a
// serial port as DCD says.
// A line whose output does not drain for drainLimitMs loses its carrier too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line.h"

namespace kivo {

enum class LineKind { Serial, TelnetFd, TcpListen, RawFd, Stdio };

struct LineSetting {
  LineKind kind = LineKind::Serial;
  std::string device;   // serial
  long lockedRate = 0;  // serial: 0 follows the speed code
  int fd = -1;          // telnet-fd, raw-fd
  std::string host;     // tcp-listen
  int port = 0;         // tcp-listen
};

// Parses a KIVO_COMn value; nothing when it is not one of the forms above.
std::optional<LineSetting> parseLineSetting(std::string_view text);

// The setting of FOSSIL port 0-3: KIVO_COM<port+1>, or its default.
std::string lineSettingForPort(int port);
// For the sysop when KIVO_COM<port+1> is unset: which device the port falls
// back to. Empty when the variable is set.
std::string lineFallbackNote(int port);

// The bit rate of a FOSSIL speed code (bits 7-5).
long speedCodeRate(std::uint8_t speedCode);

// The line of FOSSIL port 0-3 (a port outside 0-3 gives a line without a
// driver).
std::unique_ptr<Line> makeLine(int port, const LineOptions& options = {});
std::unique_ptr<Line> makeLineFromSetting(std::string_view setting,
                                          const LineOptions& options = {});
// A line without a driver: init answers 0 and lastError() says why; no
// carrier and no data, room and nothing queued; its waits sleep for their
// time (waking for otherFd), as a driver's would.
std::unique_ptr<Line> makeNullLine(std::string why);
// The one null line without a reason: a kit's line before (or without) a
// port of its own.
Line& nullLine();
// A byte-stream line on inFd and outFd (stdio is makeStreamLine(0, 1, false)),
// with telnet when asked. The descriptors are not closed by the line.
std::unique_ptr<Line> makeStreamLine(int inFd, int outFd, bool telnet,
                                     const LineOptions& options = {});

}  // namespace kivo
