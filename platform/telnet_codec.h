// How a transfer program's byte stream is carried on the caller's line.
//
// ZMODEM escapes neither 0xFF nor CR, so on a telnet connection the stream
// must go through the telnet layer: IAC (0xFF) doubled on the way out and
// undone on the way in, the caller's option negotiation answered, commands
// and sub-negotiations taken out of the data. A serial port or a plain byte
// stream carries it as it is.
//
// The codecs do no I/O: the relay (zmodem_relay.h) hands them what it read
// and writes what they produce, so they are tested with byte strings.
//
// Telnet state. The door negotiated binary mode both ways before the
// transfer; its libtelnet state is gone, so the codec asks again (WILL and DO
// BINARY). A caller that already agreed ignores the repeated request (RFC
// 1143) and binary mode is assumed; one that refuses answers WONT or DONT,
// and that direction then follows the NVT rule: CR goes out as CR NUL, and a
// CR NUL coming in is one CR (RFC 854). libtelnet keeps IAC sequences that
// are split across reads.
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

// The telnet layer (telnet-fd, tcp-listen). binaryOut/binaryIn as seen so
// far are reported for tests and the log.
class TelnetCodec : public StreamCodec {
 public:
  TelnetCodec();
  ~TelnetCodec() override;
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  void start(std::vector<std::uint8_t>& wire) override;
  void encode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& wire) override;
  void decode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out,
              std::vector<std::uint8_t>& wire) override;

  // Our side sends binary (the caller did not say DONT BINARY).
  bool binaryOut() const { return binaryOut_; }
  // The caller sends binary (the caller did not say WONT BINARY).
  bool binaryIn() const { return binaryIn_; }

  // For libtelnet's event callback only.
  void handleEvent(int type, const char* buffer, std::size_t size);

 private:
  struct Impl;
  enum class Scan { Data, Iac, Option };
  void watchBinary(const std::uint8_t* data, std::size_t n);
  void received(const std::uint8_t* data, std::size_t n);

  std::unique_ptr<Impl> impl_;
  std::vector<std::uint8_t>* out_ = nullptr;
  std::vector<std::uint8_t>* wire_ = nullptr;
  bool binaryOut_ = true;
  bool binaryIn_ = true;
  bool afterCr_ = false;
  Scan scan_ = Scan::Data;
  std::uint8_t command_ = 0;
};

}  // namespace kivo
