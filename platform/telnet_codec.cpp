#include "platform/telnet_codec.h"

// clang-format off
#include <stddef.h>  // libtelnet.h uses size_t without including it
#include <libtelnet.h>
// clang-format on

#include <algorithm>
#include <cstdlib>

namespace kivo {
namespace {

class RawCodec final : public StreamCodec {
 public:
  void encode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& wire) override {
    wire.insert(wire.end(), data, data + n);
  }
  void decode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out,
              std::vector<std::uint8_t>&) override {
    out.insert(out.end(), data, data + n);
  }
};

// The options of both roles; everything else is refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void onTelnetEvent(telnet_t*, telnet_event_t* ev, void* self) {
  if (ev->type == TELNET_EV_DATA || ev->type == TELNET_EV_SEND) {
    static_cast<TelnetCodec*>(self)->handleEvent(ev->type, ev->data.buffer, ev->data.size);
  }
  // Commands (AYT, BRK, ...), subnegotiations, warnings: nothing to pass on.
}

}  // namespace

std::unique_ptr<StreamCodec> makeRawCodec() { return std::make_unique<RawCodec>(); }

struct TelnetCodec::Impl {
  telnet_t* telnet = nullptr;
  ~Impl() {
    if (telnet != nullptr) telnet_free(telnet);
  }
};

TelnetCodec::TelnetCodec(TelnetRole role)
    : impl_(std::make_unique<Impl>()),
      role_(role),
      binaryOut_(role == TelnetRole::Transfer),
      binaryIn_(role == TelnetRole::Transfer) {
  impl_->telnet = telnet_init(kOptions, &onTelnetEvent, 0, this);
  if (impl_->telnet == nullptr) std::abort();  // out of memory at start-up
}

TelnetCodec::~TelnetCodec() = default;

void TelnetCodec::handleEvent(int type, const char* buffer, std::size_t size) {
  if (type == TELNET_EV_DATA) {
    received(reinterpret_cast<const std::uint8_t*>(buffer), size);
  } else if (wire_ != nullptr) {
    wire_->insert(wire_->end(), buffer, buffer + size);
  }
}

void TelnetCodec::scan(std::uint8_t b) {
  switch (scan_) {
    case Scan::Data:
      // An IAC goes on with the byte after it, unless that starts a
      // subnegotiation.
      if (b == TELNET_IAC)
        scan_ = Scan::Iac;
      else
        pass(b);
      break;
    case Scan::Iac:
      afterIac(b);
      break;
    case Scan::Option:
      scan_ = Scan::Data;
      pass(b);
      if (b == TELNET_TELOPT_BINARY) {
        // The data before the option still follows the rule it came under.
        flush();
        if (command_ == TELNET_WILL || command_ == TELNET_WONT) binaryIn_ = command_ == TELNET_WILL;
        if (command_ == TELNET_DO || command_ == TELNET_DONT) binaryOut_ = command_ == TELNET_DO;
      }
      break;
    case Scan::SbOption:  // the option byte, whatever it is
      scan_ = Scan::Sb;
      break;
    case Scan::Sb:
      if (b == TELNET_IAC) scan_ = Scan::SbIac;
      break;
    case Scan::SbIac:
      if (b == TELNET_IAC) {  // an escaped 0xFF inside
        scan_ = Scan::Sb;
      } else if (b == TELNET_SE) {
        scan_ = Scan::Data;
      } else {
        // IAC and anything else inside ends the subnegotiation, and the byte
        // is a command after IAC (RFC 855 leaves it open; libtelnet reads it
        // so too).
        afterIac(b);
      }
      break;
  }
}

void TelnetCodec::afterIac(std::uint8_t b) {
  if (b == TELNET_SB) {
    scan_ = Scan::SbOption;
    return;
  }
  if (b >= TELNET_WILL && b <= TELNET_DONT) {
    command_ = b;
    scan_ = Scan::Option;
  } else {
    scan_ = Scan::Data;  // IAC IAC or a command
  }
  pass(TELNET_IAC);
  pass(b);
}

void TelnetCodec::received(const std::uint8_t* data, std::size_t n) {
  if (out_ == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    if (role_ == TelnetRole::DoorLine) {
      // Enter as CR LF or CR NUL is one CR; the partner may come in a later read.
      if (afterCr_ && (b == '\n' || b == 0)) {
        afterCr_ = false;
        continue;
      }
    } else if (!binaryIn_ && afterCr_ && b == 0) {
      // NVT: a CR on its own travels as CR NUL; the NUL is not data.
      afterCr_ = false;
      continue;
    }
    afterCr_ = b == '\r';
    out_->push_back(b);
  }
}

void TelnetCodec::start(std::vector<std::uint8_t>& wire) {
  wire_ = &wire;
  if (role_ == TelnetRole::DoorLine) {
    telnet_negotiate(impl_->telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(impl_->telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(impl_->telnet, TELNET_DO, TELNET_TELOPT_SGA);
  }
  telnet_negotiate(impl_->telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(impl_->telnet, TELNET_DO, TELNET_TELOPT_BINARY);
  wire_ = nullptr;
}

void TelnetCodec::encode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& wire) {
  wire_ = &wire;
  const char* p = reinterpret_cast<const char*>(data);
  if (binaryOut_) {
    telnet_send(impl_->telnet, p, n);
  } else {
    std::size_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] != '\r') continue;
      telnet_send(impl_->telnet, p + from, i + 1 - from);
      wire.push_back(0);
      from = i + 1;
    }
    if (from < n) telnet_send(impl_->telnet, p + from, n - from);
  }
  wire_ = nullptr;
}

void TelnetCodec::decode(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& out,
                         std::vector<std::uint8_t>& wire) {
  out_ = &out;
  wire_ = &wire;
  toTelnet_.clear();
  for (std::size_t i = 0; i < n; ++i) scan(data[i]);
  flush();
  out_ = nullptr;
  wire_ = nullptr;
}

void TelnetCodec::flush() {
  if (toTelnet_.empty()) return;
  telnet_recv(impl_->telnet, reinterpret_cast<const char*>(toTelnet_.data()), toTelnet_.size());
  toTelnet_.clear();
}

std::size_t TelnetCodec::unitEnd(const std::vector<std::uint8_t>& wire, std::size_t pos) const {
  std::size_t i = 0;
  while (i < wire.size()) {
    std::size_t len = 1;
    if (wire[i] == TELNET_IAC && i + 1 < wire.size()) {
      std::uint8_t cmd = wire[i + 1];
      if (cmd >= TELNET_WILL && cmd <= TELNET_DONT) {
        len = 3;
      } else if (cmd == TELNET_SB) {
        std::size_t j = i + 2;
        while (j + 1 < wire.size() && !(wire[j] == TELNET_IAC && wire[j + 1] == TELNET_SE)) ++j;
        len = j + 2 - i;
      } else {
        len = 2;
      }
    } else if (wire[i] == '\r' && !binaryOut_ && i + 1 < wire.size() && wire[i + 1] == 0) {
      len = 2;
    }
    if (pos < i + len) return pos == i ? pos : std::min(i + len, wire.size());
    i += len;
  }
  return wire.size();
}

}  // namespace kivo
