#include "config/field_rules.h"

#include <string_view>

namespace kivo {
namespace {

// Index where the last path component starts: after the last '\', '/' or
// the drive's ':'.
std::size_t lastComponentStart(std::string_view s) {
  std::size_t p = s.find_last_of("\\/:");
  return p == std::string_view::npos ? 0 : p + 1;
}

// Index of the first dot of the last component, npos when it has none.
std::size_t componentDot(std::string_view s) { return s.find('.', lastComponentStart(s)); }

}  // namespace

PString textFileName(const PString& name) {
  std::string_view s = name.view();
  if (s.empty() || s.ends_with("A*")) return name;
  std::size_t dot = componentDot(s);
  if (dot == std::string_view::npos) return name;
  return PString(s.substr(0, dot)) + ".A*";
}

std::optional<PString> textFileCheckName(const PString& name) {
  std::string_view s = name.view();
  std::size_t dot = componentDot(s);
  if (dot == std::string_view::npos) return std::nullopt;
  return PString(s.substr(0, dot)) + ".ANS";
}

PString extensionRule(const PString& entry) {
  PString s = entry;
  if (s.length() == 3) s = "." + s;
  if (s.empty() || s[0] != '.') {
    std::string_view v = s.view();
    s = "." + PString(v.substr(v.size() > 3 ? v.size() - 3 : 0));
  }
  return s;
}

PString commandProgram(const PString& command) {
  std::string_view s = command.view();
  std::size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) return PString();
  std::size_t end = s.find(' ', start);
  return PString(
      s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

}  // namespace kivo
