// Arbitrary sz/rz message text through the parser of lrzsz's account of a
// transfer, and each file name it found through the upload name rules.
//
// Input: byte 0 picks the side (bit 0: rz) and how far the clock moves per
// line (bits 1-7, milliseconds); the rest is the program's messages, cut
// into lines at CR or LF as the relay cuts them.
//
// What must hold: no crash; a file's end lies no earlier than its start; a
// whole file has all its announced bytes; an accepted upload name is a DOS
// 8.3 name of allowed characters in upper case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transfer/zmodem_report.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool dosNameByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b <= 32 || b > 126) return false;
  if (c >= 'a' && c <= 'z') return false;
  return std::string_view("\"*+,./:;<=>?[\\]|").find(c) == std::string_view::npos;
}

void checkDosName(const std::string& name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = std::string_view(name).substr(0, dot);
  check(!base.empty() && base.size() <= 8);
  for (char c : base) check(dosNameByte(c));
  if (dot == std::string::npos) return;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  check(ext.size() <= 3);
  for (char c : ext) check(dosNameByte(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const kivo::ProtocolSide side =
      (data[0] & 1) != 0 ? kivo::ProtocolSide::Receive : kivo::ProtocolSide::Send;
  const std::int64_t stepMs = data[0] >> 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  kivo::LrzszMessages messages(side);
  std::int64_t now = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    if (i > start) messages.message(text.substr(start, i - start), now);
    now += stepMs;
    start = i + 1;
  }

  for (const kivo::ProtocolFile& f : messages.files()) {
    check(f.endMs >= f.startMs);
    if (f.whole()) check(f.total == 0 || f.bytes == f.total);
    const kivo::UploadName name = kivo::checkUploadName(f.name);
    if (name.verdict == kivo::UploadNameVerdict::Accepted) checkDosName(name.dosName);
  }
  return 0;
}
