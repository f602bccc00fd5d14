#include "platform/telnet_codec.h"

// clang-format off
#include <stddef.h>  // libtelnet.h uses size_t without including it
#include <libtelnet.h>
// clang-format on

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

// The options the door's line agreed to; everything else is refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

std::unique_ptr<StreamCodec> makeRawCodec() { return std::make_unique<RawCodec>(); }

struct TelnetCodec::Impl {
  telnet_t* telnet = nullptr;
  ~Impl() {
    if (telnet != nullptr) telnet_free(telnet);
  }
};

namespace {
void onTelnetEvent(telnet_t*, telnet_event_t* ev, void* self);
}

TelnetCodec::TelnetCodec() : impl_(std::make_unique<Impl>()) {
  impl_->telnet = telnet_init(kOptions, &onTelnetEvent, 0, this);
  if (impl_->telnet == nullptr) std::abort();  // out of memory at start-up
}

TelnetCodec::~TelnetCodec() = default;

namespace {
void onTelnetEvent(telnet_t*, telnet_event_t* ev, void* self) {
  if (ev->type == TELNET_EV_DATA || ev->type == TELNET_EV_SEND) {
    static_cast<TelnetCodec*>(self)->handleEvent(ev->type, ev->data.buffer, ev->data.size);
  }
  // Commands (AYT, BRK, ...), sub-negotiations, warnings: nothing to pass on.
}
}  // namespace

void TelnetCodec::handleEvent(int type, const char* buffer, std::size_t size) {
  if (type == TELNET_EV_DATA) {
    received(reinterpret_cast<const std::uint8_t*>(buffer), size);
  } else if (wire_ != nullptr) {
    wire_->insert(wire_->end(), buffer, buffer + size);
  }
}

// libtelnet reports no event for a refusal of what we asked, so the caller's
// word on binary mode is read here, before libtelnet answers it.
void TelnetCodec::watchBinary(const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    switch (scan_) {
      case Scan::Data:
        if (b == TELNET_IAC) scan_ = Scan::Iac;
        break;
      case Scan::Iac:
        if (b >= TELNET_WILL && b <= TELNET_DONT) {
          command_ = b;
          scan_ = Scan::Option;
        } else {
          scan_ = Scan::Data;  // IAC IAC, a command, SB (its bytes hold no IAC WILL..DONT)
        }
        break;
      case Scan::Option:
        if (b == TELNET_TELOPT_BINARY) {
          if (command_ == TELNET_WILL || command_ == TELNET_WONT)
            binaryIn_ = command_ == TELNET_WILL;
          if (command_ == TELNET_DO || command_ == TELNET_DONT) binaryOut_ = command_ == TELNET_DO;
        }
        scan_ = Scan::Data;
        break;
    }
  }
}

void TelnetCodec::received(const std::uint8_t* data, std::size_t n) {
  if (out_ == nullptr) return;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    // NVT: a CR on its own travels as CR NUL; the NUL is not data.
    if (!binaryIn_ && afterCr_ && b == 0) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = b == '\r';
    out_->push_back(b);
  }
}

void TelnetCodec::start(std::vector<std::uint8_t>& wire) {
  wire_ = &wire;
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
  watchBinary(data, n);
  out_ = &out;
  wire_ = &wire;
  telnet_recv(impl_->telnet, reinterpret_cast<const char*>(data), n);
  out_ = nullptr;
  wire_ = nullptr;
}

}  // namespace kivo
