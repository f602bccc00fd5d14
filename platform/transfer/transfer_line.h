// The caller's line as a transfer program reaches it: through the same
// KIVO_COMn setting as the door, on the descriptors the door left open.
//
//   serial:DEVICE[@RATE]  the device opened anew (the door keeps its own
//                         descriptor open but gives it to no child): raw 8N1
//                         with CLOCAL, at RATE or at the caller's rate (/B),
//                         hardware flow control as the port had it, HUPCL
//                         cleared; the settings it had are put back at the end.
//   telnet-fd:N, raw-fd:N descriptor N, inherited from the door.
//   stdio                 standard input and output.
//   tcp-listen:HOST:PORT  the connection the door accepted: the one connected
//                         stream socket the door let us inherit (every other
//                         descriptor of the door is close-on-exec).
//
// Telnet lines (telnet-fd, tcp-listen) carry the stream through the telnet
// layer (telnet_codec.h). Descriptors are never closed here (closing an
// inherited socket hangs the caller up); a socket is used with MSG_DONTWAIT,
// so its O_NONBLOCK flag, shared with the door, is never touched; other
// descriptors get O_NONBLOCK while held and their flags back afterwards.
#pragma once

#include <memory>
#include <string>

#include "platform/line_backends.h"

namespace kivo {

class TransferLine {
 public:
  // The line of a KIVO_COMn value; nullptr with `error` set when it cannot
  // be reached. baudRate is the caller's rate (0: leave the port's rate).
  static std::unique_ptr<TransferLine> open(const LineSetting& setting, long baudRate,
                                            std::string& error);
  ~TransferLine();
  TransferLine(const TransferLine&) = delete;
  TransferLine& operator=(const TransferLine&) = delete;

  int inFd() const { return inFd_; }
  int outFd() const { return outFd_; }
  bool inSocket() const { return inSocket_; }
  bool outSocket() const { return outSocket_; }
  bool telnet() const { return telnet_; }
  // A serial port whose DCD line can be read: false once DCD has dropped.
  // Other lines have their carrier until end of input or a write error.
  bool carrier();

 private:
  TransferLine() = default;

  int inFd_ = -1;
  int outFd_ = -1;
  bool inSocket_ = false;
  bool outSocket_ = false;
  bool telnet_ = false;
  bool ownsFd_ = false;      // a serial device opened here
  bool modemLines_ = false;  // DCD can be read
  bool haveTermios_ = false;
  int savedInFlags_ = -1;
  int savedOutFlags_ = -1;
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// The one connected stream socket among this process's descriptors above 2;
// -1 when there is none or more than one.
int findInheritedSocket();

}  // namespace kivo
