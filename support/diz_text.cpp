#include "support/diz_text.h"

#include "platform/ascii.h"
#include "platform/outside_text.h"

namespace kivo {

std::vector<std::string> dizLines(std::string_view diz) {
  diz = diz.substr(0, diz.find('\x1A'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < diz.size() && lines.size() < kDizLines) {
    std::size_t end = diz.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = diz.size();
    std::string raw(diz.substr(start, end - start));
    for (char& c : raw) {
      if (c == '\t') c = ' ';
    }
    std::string line(asciiTrim(cleanOutsideText(raw)));
    if (line.size() > kDizLineWidth) line = std::string(asciiTrim(line.substr(0, kDizLineWidth)));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
    if (end < diz.size() && diz[end] == '\r' && start < diz.size() && diz[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace kivo
