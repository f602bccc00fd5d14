// Arbitrary drop files and area lists: what a BBS or a sysop hands to
// kivo-dropfile and kivo-mkbbs --areas.
//
// Input: byte 0 picks the reader (bits 0-1: DOOR32.SYS, DORINFO1.DEF, the
// area list); the rest is the file.
//
// What must hold: no crash and no unbounded work; an error names a line of
// the file (or none, 0); a caller read from it fits the records (names of
// at most 35 characters, a node from 1 to 99) and makes a DORINFO1.DEF of
// exactly 13 lines; an area has a name of 1-31 characters and a directory
// of at most 40.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dropfile/drop_files.h"
#include "mkbbs/area_list.h"
#include "platform/outside_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t lineCount(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A path with a ".." component.
bool climbs(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const int lines = static_cast<int>(lineCount(text)) + 1;  // at most
  switch (data[0] & 3) {
    case 0:
    case 1:
    case 2: {
      const int kind = data[0] & 3;
      kivo::DropParse p = kind == 0   ? kivo::parseDoor32Sys(text)
                          : kind == 1 ? kivo::parseDorInfo(text, 1 + data[0] % 40)
                                      : kivo::parseDropFile(text, "DORINFO3.DEF");
      if (const auto* e = std::get_if<kivo::DropFileError>(&p)) {
        check(e->line >= 0 && e->line <= 36);
        check(!e->message.empty());
        // The message quotes a bounded part of the line, no control bytes.
        check(e->message.size() < 400);
        for (char ch : e->message) check(static_cast<unsigned char>(ch) >= 0x20);
        break;
      }
      const kivo::DropCaller& c = std::get<kivo::DropCaller>(p);
      check(!c.realName.empty() && c.realName.size() <= kivo::kMaxNameLength);
      check(c.alias.size() <= kivo::kMaxNameLength);
      check(c.location.size() <= kivo::kMaxLocationLength);
      for (const std::string* t : {&c.realName, &c.alias, &c.location})
        check(kivo::cleanOutsideText(*t) == *t);
      check(c.node >= 1 && c.node <= kivo::kMaxNodes);
      const std::string dor = kivo::callerDorInfo(text, c);
      check(lineCount(dor) == 13);
      kivo::ExitInfo e = kivo::callerExitInfo(kivo::ExitInfo{}, c, {"12-21-26", "03:00"});
      check(e.userName().str() == c.realName);
      check((e.baudRate() == 0) == (c.comm == kivo::CommType::Local));
      break;
    }
    default: {
      auto parsed = kivo::parseAreaList(text);
      if (const auto* e = std::get_if<kivo::AreaListError>(&parsed)) {
        check(e->line >= 0 && e->line <= lines);
        break;
      }
      for (const kivo::AreaSpec& a : std::get<std::vector<kivo::AreaSpec>>(parsed)) {
        check(!a.name.empty() && a.name.size() <= 31);
        check(!a.directory.empty() && a.directory.size() <= 40);
        check(!climbs(a.hostDirectory));
      }
    }
  }
  return 0;
}
