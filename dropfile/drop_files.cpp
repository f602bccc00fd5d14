#include "dropfile/drop_files.h"

#include <charconv>
#include <vector>

#include "platform/cp437_utf8.h"
#include "platform/outside_text.h"

namespace kivo {
namespace {

// The file's lines without their CR LF or LF; the text ends at a byte 26.
std::vector<std::string> linesOf(std::string_view text) {
  std::size_t eof = text.find('\x1A');
  if (eof != std::string_view::npos) text = text.substr(0, eof);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line end closes a line and does not open another: "a\r\n\r\nb\r\n" gives "a", "" and "b".
  // Empty lines must stay in the list, since fields are found by line number.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be decimal digits: from_chars takes no sign for an unsigned type and
// stops at the first other character, so "+5", "-1" and "12x" all give nothing. A value too big
// for 64 bits sets ec and is refused like one above max.
std::optional<std::uint64_t> number(std::string_view s, std::uint64_t max) {
  s = trimmed(s);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// True when every byte above 0x7F belongs to a well-formed UTF-8 character
// and there is at least one such byte.
bool isUtf8(std::string_view s) {
  bool any = false;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = b >= 0xC2 && b <= 0xDF   ? 1
                        : b >= 0xE0 && b <= 0xEF ? 2
                        : b >= 0xF0 && b <= 0xF4 ? 3
                                                 : 0;
    if (extra == 0 || s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
    any = true;
  }
  return any;
}

std::string quoted(std::string_view line) {
  return "'" + quoteOutsideText(line, kQuotedChars) + "'";
}

// Only a to z change; other bytes, accented letters included, stay as they are.
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// Reads the fields of one drop file, line by line; the first problem wins.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : lines_(linesOf(text)) {}

  const std::optional<DropFileError>& error() const { return error_; }

  // The line as it is; an error when the file ends before it.
  std::optional<std::string_view> text(int line, std::string_view what) {
    if (error_) return std::nullopt;
    if (static_cast<std::size_t>(line) > lines_.size()) {
      fail(line, what, "missing (the file ends after line " + std::to_string(lines_.size()) + ")");
      return std::nullopt;
    }
    return std::string_view(lines_[static_cast<std::size_t>(line) - 1]);
  }
  std::optional<std::uint64_t> count(int line, std::string_view what, std::uint64_t min,
                                     std::uint64_t max) {
    std::optional<std::string_view> t = text(line, what);
    if (!t) return std::nullopt;
    std::optional<std::uint64_t> v = number(*t, max);
    if (!v || *v < min) {
      fail(line, what,
           quoted(*t) + " is not a number from " + std::to_string(min) + " to " +
               std::to_string(max));
      return std::nullopt;
    }
    return v;
  }
  std::optional<std::string> name(int line, std::string_view what, bool mayBeEmpty,
                                  std::size_t maxChars = kMaxNameLength) {
    std::optional<std::string_view> t = text(line, what);
    if (!t) return std::nullopt;
    std::string n = callerText(*t, maxChars);
    if (n.empty() && !mayBeEmpty) {
      fail(line, what, trimmed(*t).empty() ? "empty" : "empty without its control bytes");
      return std::nullopt;
    }
    return n;
  }
  // A line that may be missing (the long form of a file).
  std::optional<std::string_view> optionalText(int line) const {
    if (error_ || static_cast<std::size_t>(line) > lines_.size()) return std::nullopt;
    return std::string_view(lines_[static_cast<std::size_t>(line) - 1]);
  }
  std::size_t lineCount() const { return lines_.size(); }
  void fail(int line, std::string_view what, const std::string& problem) {
    if (error_) return;
    error_ = DropFileError{
        line, "line " + std::to_string(line) + " (" + std::string(what) + "): " + problem};
  }

 private:
  std::vector<std::string> lines_;
  std::optional<DropFileError> error_;
};

Emulation emulationOf(std::uint64_t code) {
  switch (code) {
    case 0:
      return Emulation::Plain;
    case 2:
      return Emulation::Avatar;
    default:  // 1 ANSI; 3 (RIP) and 4 (more graphics) speak ANSI as well
      return Emulation::Ansi;
  }
}

// "COMn" (DORINFO) or "COMn:" (DOOR.SYS), n a number.
bool isPortName(std::string_view line, bool colon) {
  line = trimmed(line);
  if (colon) {
    if (line.empty() || line.back() != ':') return false;
    line.remove_suffix(1);
  }
  if (line.size() < 4 || upper(line.substr(0, 3)) != "COM") return false;
  return number(line.substr(3), 99).has_value();
}

}  // namespace

std::string callerText(std::string_view raw, std::size_t maxChars) {
  std::string cp437;
  if (isUtf8(raw)) {
    Utf8ToCp437 decoder;
    for (char c : raw) {
      int b = decoder.feed(static_cast<std::uint8_t>(c));
      if (b >= 0) cp437 += static_cast<char>(b);
    }
  } else {
    cp437 = std::string(raw);
  }
  std::string clean = cleanOutsideText(cp437);
  std::string_view t = trimmed(clean);
  if (t.size() > maxChars) t = trimmed(t.substr(0, maxChars));
  return std::string(t);
}

DropFormat dropFormatOf(std::string_view text) {
  std::vector<std::string> lines = linesOf(text);
  if (!lines.empty() && isPortName(lines[0], true)) return DropFormat::DoorSys;
  if (lines.size() >= 4 && isPortName(lines[3], false)) return DropFormat::DorInfo;
  return DropFormat::Door32Sys;  // its errors name the lines
}

DropParse parseDropFile(std::string_view text, std::string_view fileName) {
  switch (dropFormatOf(text)) {
    case DropFormat::Door32Sys:
      return parseDoor32Sys(text);
    case DropFormat::DoorSys:
      return parseDoorSys(text);
    case DropFormat::DorInfo:
      break;
  }
  std::optional<int> node = dorInfoNode(fileName);
  if (!node) {
    return DropFileError{0,
                         "a DORINFO file names its node by its name, DORINFO1.DEF to "
                         "DORINFOZ.DEF; " +
                             quoted(fileName) + " names none"};
  }
  return parseDorInfo(text, *node);
}

DropParse parseDoor32Sys(std::string_view text) {
  LineReader r(text);
  DropCaller c;
  std::optional<std::uint64_t> comm = r.count(1, "comm type", 0, 2);
  std::optional<std::uint64_t> handle = r.count(2, "comm handle", 0, 65535);
  std::optional<std::uint64_t> speed = r.count(3, "speed", 0, 4294967295u);
  r.text(4, "BBS name");
  std::optional<std::uint64_t> record = r.count(5, "user record number", 0, 4294967295u);
  std::optional<std::string> realName = r.name(6, "real name", false);
  std::optional<std::string> alias = r.name(7, "alias", true);
  std::optional<std::uint64_t> security = r.count(8, "security level", 0, 65535);
  std::optional<std::uint64_t> minutes = r.count(9, "minutes left", 0, 4294967295u);
  std::optional<std::uint64_t> emulation = r.count(10, "emulation", 0, 4);
  std::optional<std::uint64_t> node = r.count(11, "node number", 1, kMaxNodes);
  if (r.error()) return *r.error();

  c.comm = *comm == 0 ? CommType::Local : *comm == 1 ? CommType::Serial : CommType::Telnet;
  c.handle = static_cast<int>(*handle);
  c.speed = static_cast<std::uint32_t>(*speed);
  c.realName = *realName;
  c.alias = alias->empty() ? *realName : *alias;
  c.userRecord = static_cast<std::uint32_t>(*record);
  c.security = static_cast<std::uint16_t>(*security);
  c.minutes = static_cast<std::uint16_t>(*minutes > 65535 ? 65535 : *minutes);
  c.emulation = emulationOf(*emulation);
  c.node = static_cast<int>(*node);
  c.port = c.comm == CommType::Local ? 0 : 1;
  return c;
}

DropParse parseDoorSys(std::string_view text) {
  LineReader r(text);
  DropCaller c;
  std::optional<std::string_view> port = r.text(1, "port");
  if (port && !isPortName(*port, true)) r.fail(1, "port", quoted(*port) + " is not COMn:");
  std::optional<std::uint64_t> speed = r.count(2, "speed", 0, 4294967295u);
  std::optional<std::uint64_t> node = r.count(4, "node number", 1, kMaxNodes);
  std::optional<std::string> realName = r.name(10, "user's name", false);
  std::optional<std::string> location = r.name(11, "location", true, kMaxLocationLength);
  std::optional<std::uint64_t> security = r.count(15, "security level", 0, 65535);
  std::optional<std::uint64_t> minutes = r.count(19, "minutes left", 0, 4294967295u);
  std::optional<std::string_view> graphics = r.text(20, "graphics");
  std::optional<std::uint64_t> screen = r.count(21, "screen length", 0, 255);
  Emulation emulation = Emulation::Plain;
  if (graphics) {
    std::string g = upper(trimmed(*graphics));
    if (g == "GR" || g == "RIP") {
      emulation = Emulation::Ansi;
    } else if (g != "NG" && g != "7E") {
      r.fail(20, "graphics", quoted(*graphics) + " is not GR, NG or 7E");
    }
  }
  std::optional<std::uint64_t> record;
  if (r.optionalText(26)) record = r.count(26, "user record number", 0, 4294967295u);
  std::optional<std::string> alias;
  if (r.optionalText(36)) alias = r.name(36, "alias", true);
  if (r.error()) return *r.error();

  std::string_view portName = trimmed(*port);  // "COMn:"
  int portNumber = static_cast<int>(*number(portName.substr(3, portName.size() - 4), 99));
  c.comm = portNumber == 0 ? CommType::Local : CommType::Unnamed;
  c.port = portNumber == 0 ? 0 : 1;
  c.speed = static_cast<std::uint32_t>(*speed);
  c.realName = *realName;
  c.alias = alias && !alias->empty() ? *alias : *realName;
  c.location = *location;
  c.security = static_cast<std::uint16_t>(*security);
  c.minutes = static_cast<std::uint16_t>(*minutes > 65535 ? 65535 : *minutes);
  c.emulation = emulation;
  c.screenLength = static_cast<std::uint16_t>(*screen);
  c.userRecord = record ? static_cast<std::uint32_t>(*record) : 0;
  c.node = static_cast<int>(*node);
  return c;
}

DropParse parseDorInfo(std::string_view text, int node) {
  LineReader r(text);
  DropCaller c;
  r.text(1, "BBS name");
  r.text(2, "sysop's first name");
  r.text(3, "sysop's last name");
  std::optional<std::string_view> port = r.text(4, "port");
  if (port && !(port->size() == 4 && port->substr(0, 3) == "COM" && (*port)[3] >= '0' &&
                (*port)[3] <= '4')) {
    r.fail(4, "port", quoted(*port) + " is not COM0 to COM4");
  }
  std::optional<std::string_view> speedLine = r.text(5, "speed");
  std::optional<std::uint64_t> speed;
  if (speedLine) {
    // "38400 BAUD,N,8,1": the number before the first space or comma.
    std::string_view s = trimmed(*speedLine);
    speed = number(s.substr(0, s.find_first_of(" ,")), 4294967295u);
    if (!speed) r.fail(5, "speed", quoted(*speedLine) + " does not start with a number");
  }
  r.text(6, "network");
  std::optional<std::string> first = r.name(7, "caller's first name", false);
  std::optional<std::string> last = r.name(8, "caller's last name", true);
  std::optional<std::string> location = r.name(9, "location", true, kMaxLocationLength);
  std::optional<std::uint64_t> graphics = r.count(10, "graphics", 0, 4);
  std::optional<std::uint64_t> security = r.count(11, "security level", 0, 65535);
  std::optional<std::uint64_t> minutes = r.count(12, "minutes left", 0, 4294967295u);
  if (r.error()) return *r.error();
  if (node < 1 || node > kMaxNodes) {
    return DropFileError{
        0, "node " + std::to_string(node) + " is not from 1 to " + std::to_string(kMaxNodes)};
  }

  c.port = (*port)[3] - '0';
  c.comm = c.port == 0 ? CommType::Local : CommType::Serial;
  c.speed = static_cast<std::uint32_t>(*speed);
  c.realName = last->empty() ? *first : *first + " " + *last;
  if (c.realName.size() > kMaxNameLength) c.realName.resize(kMaxNameLength);
  c.alias = c.realName;
  c.location = *location;
  c.security = static_cast<std::uint16_t>(*security);
  c.minutes = static_cast<std::uint16_t>(*minutes > 65535 ? 65535 : *minutes);
  c.emulation = emulationOf(*graphics);
  c.node = node;
  return c;
}

std::optional<int> dorInfoNode(std::string_view fileName) {
  // The bare file name is expected, 7 + 1 + 4 = 12 characters, in any case: "dorinfoB.def" gives
  // 11, "DORINFO0.DEF" gives nothing.
  std::string u = upper(fileName);
  if (u.size() != 12 || u.substr(0, 7) != "DORINFO" || u.substr(8) != ".DEF") return std::nullopt;
  char c = u[7];
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return std::nullopt;
}

std::uint16_t exitInfoSpeed(const DropCaller& caller) {
  if (caller.comm == CommType::Local) return 0;
  if (caller.speed == 0) return 38400;
  // The result has 16 bits: 115200 would wrap to 49664, so faster lines are given as 57600.
  if (caller.speed > 65535) return 57600;
  return static_cast<std::uint16_t>(caller.speed);
}

ExitInfo callerExitInfo(const ExitInfo& templateRecord, const DropCaller& caller,
                        const CallMoment& now) {
  ExitInfo e = templateRecord;
  if (e.lastCallDate().length() == 0) e.setLastCallDate(now.date);
  if (e.lastCallTime().length() == 0) e.setLastCallTime(now.time);
  if (e.firstCallDate().length() == 0) e.setFirstCallDate(now.date);
  e.setBaudRate(exitInfoSpeed(caller));
  e.setUserName(caller.realName);
  e.setHandle(caller.alias);
  e.setUserLocation(caller.location);
  if (caller.screenLength != 0) e.setScreenLength(caller.screenLength);
  e.setSecurityLevel(caller.security);
  e.setTimeLeft(caller.minutes);
  e.setHasAnsi(caller.emulation == Emulation::Ansi);
  e.setHasAvatar(caller.emulation == Emulation::Avatar);
  return e;
}

std::string callerDorInfo(std::string_view templateText, const DropCaller& caller) {
  std::vector<std::string> t = linesOf(templateText);
  auto templateLine = [&t](std::size_t n) { return n <= t.size() ? t[n - 1] : std::string(); };
  std::size_t space = caller.realName.find(' ');
  std::string first = caller.realName.substr(0, space);
  std::string last = space == std::string::npos ? "" : caller.realName.substr(space + 1);
  int graphics = caller.emulation == Emulation::Ansi     ? 1
                 : caller.emulation == Emulation::Avatar ? 2
                                                         : 0;
  std::uint16_t speed = exitInfoSpeed(caller);
  const std::string lines[] = {
      templateLine(1),
      templateLine(2),
      templateLine(3),
      "COM" + std::to_string(caller.comm == CommType::Local ? 0 : caller.port),
      std::to_string(speed) + " BAUD,N,8,1",
      "0",
      upper(first),
      upper(last),
      upper(caller.location),
      std::to_string(graphics),
      std::to_string(caller.security),
      std::to_string(caller.minutes),
      "-1",
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::string lineSettingFor(const DropCaller& caller, std::string_view ttyDevice, long ttyRate) {
  // Only Telnet uses the drop file's handle: 5 gives "telnet-fd:5". Other types name the device,
  // with "@" and the rate only when the rate is above 0.
  if (caller.comm == CommType::Telnet) return "telnet-fd:" + std::to_string(caller.handle);
  std::string s = "serial:" + std::string(ttyDevice);
  if (ttyRate > 0) s += "@" + std::to_string(ttyRate);
  return s;
}

}  // namespace kivo
