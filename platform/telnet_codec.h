// The telnet layer of a caller's line, and how a transfer program's byte
// stream is carried on it.
//
// One telnet codec serves both users of a telnet connection: the door's
// line (telnet-fd, tcp-listen) and the transfer relay, which carries ZMODEM
// (which escapes neither 0xFF nor CR) through the same layer. Both share the
// option table (echo and suppress-go-ahead offered, binary both ways, every
// other option refused), IAC doubled on the way out and undone on the way
// in, commands and subnegotiations taken out of the data, and the NVT rule
// for a direction that is not binary: a CR goes out as CR NUL (RFC 854).
// libtelnet does the protocol, including IAC sequences split across reads
// and the option queues of RFC 1143.
//
// The two roles differ where their data differs:
//   - the door's line starts a fresh connection: it offers echo and
//     suppress-go-ahead and asks for binary; until the caller agrees, a CR
//     goes out as CR NUL. The caller's CR LF and CR NUL arrive as one CR,
//     since a telnet client sends Enter as either.
//   - the transfer relay comes after the door, whose libtelnet state is
//     gone: it asks for binary again (WILL and DO BINARY). A caller that
//     already agreed ignores the repeated request (RFC 1143) and binary is
//     assumed; one that refuses answers WONT or DONT, and that direction then
//     follows the NVT rule (CR NUL out, CR NUL in is one CR). Every other
//     byte is data, CR LF included.
//
// Subnegotiations: no option we agree to has one, so the codec takes every
// subnegotiation out of the stream itself, whatever its length, and libtelnet
// never sees one. Left to libtelnet, one longer than its buffer (16 KB)
// would end there and its rest become data, and a caller's "compressed data
// follows" (MCCP2, which we never agreed to) would make libtelnet inflate
// everything after it.
//
// The codecs do no I/O: their users hand them what they read and write
// what they produce, so they are tested with byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kivo {

class StreamCodec {
 public:
  virtual ~StreamCodec() = default;
  // What goes on the wire first (the telnet option requests).
  virtual void start(std::vector<std::uint8_t>& wire) { (void)wire; }
  // The program's bytes onto the wire.
  virtual void encode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& wire) = 0;
  // Bytes from the wire: the program's data, and answers for the wire.
  virtual void decode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out,
                      std::vector<std::uint8_t>& wire) = 0;
};

// Bytes as they are (serial, stdio, raw-fd).
std::unique_ptr<StreamCodec> makeRawCodec();

enum class TelnetRole : std::uint8_t {
  DoorLine,  // the door's own line: keys in, text out
  Transfer,  // the transfer relay: a program's byte stream both ways
};

class TelnetCodec : public StreamCodec {
 public:
  explicit TelnetCodec(TelnetRole role);
  ~TelnetCodec() override;
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  void start(std::vector<std::uint8_t>& wire) override;
  void encode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& wire) override;
  void decode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out,
              std::vector<std::uint8_t>& wire) override;

  // Where a purge may cut encoded output so that no half of a unit goes out
  // (IAC IAC, IAC option, IAC SB ... IAC SE, IAC command, CR NUL): the end of
  // the unit that holds position `pos` of `wire`, or pos at a unit's start.
  std::size_t unitEnd(const std::vector<std::uint8_t>& wire, std::size_t pos) const;

  // Our side sends binary: the caller said DO BINARY (door's line), or has
  // not said DONT BINARY (transfer).
  bool binaryOut() const { return binaryOut_; }
  // The caller sends binary, by the same rules with WILL and WONT.
  bool binaryIn() const { return binaryIn_; }

  // For libtelnet's event callback only.
  void handleEvent(int type, const char* buffer, std::size_t size);

 private:
  struct Impl;
  // The codec's own reading of the caller's stream, one step ahead of
  // libtelnet: it sees the binary option both ways (libtelnet reports no
  // event for a refusal of what we asked) and takes the subnegotiations out.
  enum class Scan { Data, Iac, Option, SbOption, Sb, SbIac };
  void scan(std::uint8_t b);
  void afterIac(std::uint8_t b);
  void pass(std::uint8_t b) { toTelnet_.push_back(b); }
  // Hands libtelnet what was passed so far.
  void flush();
  void received(const std::uint8_t* data, std::size_t n);

  std::unique_ptr<Impl> impl_;
  TelnetRole role_;
  std::vector<std::uint8_t>* out_ = nullptr;
  std::vector<std::uint8_t>* wire_ = nullptr;
  std::vector<std::uint8_t> toTelnet_;  // what this decode hands libtelnet
  bool binaryOut_;
  bool binaryIn_;
  bool afterCr_ = false;
  Scan scan_ = Scan::Data;
  std::uint8_t command_ = 0;
};

}  // namespace kivo
