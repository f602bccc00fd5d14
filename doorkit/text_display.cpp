#include "doorkit/text_display.h"

#include <algorithm>
#include <string_view>

#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/terminate.h"
#include "platform/fatal_io.h"
#include "platform/outside_text.h"
#include "support/strings.h"

namespace kivo {
namespace {

constexpr std::uint8_t kEndOfText = 26;
// A drain looks at the line first after 5 ms, then less and less often: a
// slow caller's queue drains for many seconds, and nothing wakes a drain.
constexpr int kDrainStepMs = 5;
constexpr int kLongestDrainStepMs = 100;

constexpr std::string_view kMonths[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
constexpr std::string_view kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

PString onOff(bool on) { return on ? "ON " : "OFF"; }

bool bit(std::uint8_t v, int n) { return ((v >> n) & 1) != 0; }

// Eight flags, flag 1 (bit 0) first.
PString flagText(std::uint8_t v) {
  PString s;
  for (int i = 0; i < 8; ++i) s += bit(v, i) ? 'X' : '-';
  return s;
}

PString pairText(std::uint16_t a, std::uint16_t b) { return intToText(a) + ":" + intToText(b); }

PString twoDigits(int v) {
  PString s;
  s += static_cast<char>('0' + (v / 10) % 10);
  s += static_cast<char>('0' + v % 10);
  return s;
}

// ^Fb, the door's own code: " from " and the location, or nothing for a
// caller without one, so that "^FA^Fb" reads "Bob Smith from Springfield"
// or just "Guest". The BBS's codes are upper case, digits and ":" and ";",
// and ^FB stays the bare location.
PString fromLocation(const PString& location) {
  PString shown(cleanOutsideText(location.view()));
  if (stripChar('B', ' ', shown).empty()) return PString();
  return " from " + shown;
}

bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// One display: the state of the table of the header comment.
class Display {
 public:
  Display(DoorKit& kit, TextSource& file, const PString& stopKeys)
      : kit_(kit), file_(file), stopKeys_(stopKeys) {}

  // True when the display ran to its end or was stopped; the caller then
  // runs the end steps. False after "N" at the More prompt.
  bool run();

 private:
  bool inputWaiting() { return kit_.keyboard.keyWaiting() || callerKeyWaiting(kit_); }
  void act(std::uint8_t b);
  void waitForEnter();
  bool handleKey();
  void stopWith(std::uint8_t key);
  void drain();

  DoorKit& kit_;
  TextSource& file_;
  const PString& stopKeys_;
  bool stop_ = false;
  std::int16_t lines_ = 0;
  bool stopAllowed_ = true;
  bool paging_ = true;
};

bool Display::run() {
  while (!stop_) {
    std::uint8_t b = file_.next();
    bool inSequence = kit_.term.inSequence();
    if (b == ctl::kLf && !inSequence) lines_ = static_cast<std::int16_t>(lines_ + 1);
    kit_.clock.clockTick();
    if (inSequence) {
      writeBothByte(kit_, b);
      // The 26 that stands for the end of the file ends the text even here.
      if (file_.pastEnd()) stop_ = true;
    } else {
      act(b);
    }

    if (static_cast<int>(lines_) == static_cast<int>(kit_.console.pageLength) && paging_) {
      drain();
      if (!stop_) {
        std::uint8_t answer = askMore(kit_);
        lines_ = 0;
        if (answer == 'N' || answer == 'n') return false;
        if (answer == '=') paging_ = false;
      }
    }

    // Once stopped, keys stay for whoever reads next (the menu).
    if (!stop_ && !kit_.term.inSequence() && inputWaiting()) stop_ = handleKey();
  }
  drain();
  return true;
}

void Display::act(std::uint8_t b) {
  switch (b) {
    case 1:
      waitForEnter();
      break;
    case 2:
      stopAllowed_ = false;
      break;
    case 3:
      stopAllowed_ = true;
      break;
    case 4:
      paging_ = true;
      break;
    case 5:
      paging_ = false;
      break;
    case 6:
      writeBoth(kit_, cleanOutsideText(expandUserCode(kit_, file_.next()).view()));
      break;
    case 9:
      writeBoth(kit_, "        ");
      break;
    case 11:
      writeBoth(kit_, cleanOutsideText(expandSystemCode(kit_, file_.next()).view()));
      break;
    case ctl::kFf:
      lines_ = 0;
      writeBothByte(kit_, ctl::kFf);
      break;
    case 23:
      break;
    case kEndOfText:
      stop_ = true;
      break;
    default:
      writeBothByte(kit_, b);
      break;
  }
}

// ^A: nothing is echoed; the handler is asked after every other key, as the
// BBS does (a key typed right behind it is taken as a scan code).
void Display::waitForEnter() {
  while (getKeyPattern(kit_) != ctl::kCr) callSysopKeyHandler(kit_);
}

void Display::stopWith(std::uint8_t key) {
  if (!kit_.console.localMode) purgeOutput(kit_);
  kit_.display.menuChoice = PString::ofChar(static_cast<char>(key));
  sendDefaultColour(kit_);
  freshLine(kit_);
}

// One key taken during the display; true when it stops the display.
bool Display::handleKey() {
  std::uint8_t k = getKey(kit_);
  if (k >= 'a' && k <= 'z') k = static_cast<std::uint8_t>(k - 'a' + 'A');
  if (!stopKeys_.empty() && stopKeys_.view().find(static_cast<char>(k)) != std::string_view::npos) {
    stopWith(k);
    return true;
  }
  if (k == 0) {
    callSysopKeyHandler(kit_);
    return false;
  }
  if (k == 'S' && stopAllowed_) {
    stopWith(k);
    return true;
  }
  if (k == 'P' && stopAllowed_) {
    getKeyPattern(kit_);  // any key goes on; it is not shown
    return false;
  }
  return false;
}

// Waits for the line's output to go out, keys acting meanwhile. A stop is
// kept once made: a later key cannot undo it. A line that does not drain
// within the driver's drain limit is left to its own carrier watch.
void Display::drain() {
  if (kit_.console.localMode) return;
  std::int64_t start = kit_.hostClock.monotonicMs();
  int stepMs = kDrainStepMs;
  while (!outputEmpty(kit_) && carrierPresent(kit_)) {
    if (!stop_ && !kit_.term.inSequence() && inputWaiting()) {
      stop_ = handleKey();
      continue;
    }
    if (kit_.hostClock.monotonicMs() - start >= kit_.fossil.drainLimitMs) return;
    if (kit_.hooks.beforeSleep) kit_.hooks.beforeSleep();
    currentLine(kit_).flush();
    kit_.events.waitForEvents(-1, -1, stepMs);
    stepMs = std::min(stepMs * 2, kLongestDrainStepMs);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TextSource

bool TextSource::open(std::string_view dosPath) {
  close();
  return file_.open(dosPath, Access::Read, Share::DenyNone) == dosError::kOk;
}

void TextSource::close() {
  if (file_.isOpen()) file_.close();
  length_ = position_ = 0;
  atEnd_ = false;
}

std::uint8_t TextSource::next() {
  if (position_ == length_) {
    if (atEnd_ || !file_.isOpen()) {
      atEnd_ = true;
      return kEndOfText;
    }
    std::size_t got = 0;
    checkIo(file_.read(buffer_, sizeof buffer_, got));
    length_ = got;
    position_ = 0;
    if (got == 0) {
      atEnd_ = true;
      return kEndOfText;
    }
  }
  return buffer_[position_++];
}

// ---------------------------------------------------------------------------
// Choosing the file

void splitTextFileName(const PString& name, PString& base, PString& extension) {
  std::string_view s = name.view();
  std::size_t componentStart = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (isSeparator(s[i])) componentStart = i + 1;
  std::size_t dot = s.find('.', componentStart);
  if (dot == std::string_view::npos) {
    base = name;
    extension.clear();
  } else {
    base = PString(s.substr(0, dot));
    extension = PString(s.substr(dot + 1));
  }
}

PString textFileDirectory(const DoorKit& kit) {
  PString path = kit.ra.raConfig.textFilePath();
  // A host path ("/srv/bbs/text") takes "/": the file layer uses such a path
  // as it stands, so a "\" would become part of a name.
  char separator = !path.empty() && path[0] == '/' ? '/' : '\\';
  if (path.empty() || (path[path.length() - 1] != '\\' && path[path.length() - 1] != '/'))
    path += separator;
  return leftPart(path, 60);
}

bool tryOpenText(DoorKit& kit, const PString& fileName, TextSource& file) {
  if (file.open(fileName.view())) return true;
  return file.open((textFileDirectory(kit) + fileName).view());
}

bool openTextFile(DoorKit& kit, const PString& base, const PString& extension, TextSource& file) {
  // A host path is used as it stands, case and all: its variants may be
  // named in lower case too ("/srv/bbs/text/menu.ans").
  const bool hostPath = !base.empty() && base[0] == '/';
  auto variant = [&](std::string_view upper, std::string_view lower) {
    return tryOpenText(kit, base + upper, file) ||
           (hostPath && tryOpenText(kit, base + lower, file));
  };
  if (kit.console.avatarEnabled && variant(".AVT", ".avt")) return true;
  if (kit.console.ansiEnabled && variant(".ANS", ".ans")) return true;
  if (variant(".ASC", ".asc")) return true;
  return tryOpenText(kit, extension.empty() ? base : base + "." + extension, file);
}

bool showTextFile(DoorKit& kit, const PString& name, const PString& stopKeys) {
  kit.display.menuChoice.clear();
  PString base, extension;
  splitTextFileName(name, base, extension);
  TextSource file;
  if (!openTextFile(kit, base, extension, file)) return false;

  freshLine(kit);
  Display display(kit, file, stopKeys);
  if (!display.run()) {
    file.close();  // "N" at the More prompt: no end steps
    return true;
  }
  file.close();
  sendDefaultColour(kit);
  freshLine(kit);
  return true;
}

// ---------------------------------------------------------------------------
// Codes

PString longDate(const PString& date) {
  std::int16_t month = textToInt(leftPart(date, 2));
  if (month < 1 || month > 12) return "Invalid";
  PString text = date.substr(3, 2) + "-" + kMonths[month] + "-" + rightPart(date, 2);
  return text.length() == 9 ? text : PString("Invalid");
}

PString expandUserCode(DoorKit& kit, std::uint8_t x) {
  const ExitInfo& e = kit.ra.exitInfo;
  switch (x) {
    case 'A':
      return e.userName();
    case 'B':
      return e.userLocation();
    case 'C':
      return e.userFieldC();
    case 'D':
      return e.dataPhone();
    case 'E':
      return e.voicePhone();
    case 'F':
      return longDate(e.lastCallDate());
    case 'G':
      return e.lastCallTime();
    case 'H':
      return flagText(e.flagsA());
    case 'I':
      return flagText(e.flagsB());
    case 'J':
      return flagText(e.flagsC());
    case 'K':
      return flagText(e.flagsD());
    case 'L':
      return intToText(e.netmailCredit());
    case 'M':
      return intToText(e.messagesPosted());
    case 'N':
      return intToText(e.highestMessageRead());
    case 'O':
      return intToText(e.securityLevel());
    case 'P':
      return intToText(e.timesCalled());
    case 'Q':
      return intToText(e.uploads());
    case 'R':
      return intToText(e.uploadKb());
    case 'S':
      return intToText(e.downloads());
    case 'T':
      return intToText(e.downloadKb());
    case 'U':
      return intToText(kit.time.minutesSpent);
    case 'V':
      return intToText(e.screenLength());
    case 'W':
      return properCase(extractWords(e.userName(), 1, 1));
    case 'X':
      return onOff(bit(e.userFlags1(), 3));
    case 'Y':
      return onOff(bit(e.userFlags1(), 2));
    case 'Z':
      return onOff(bit(e.userFlags1(), 1));
    case '0':
      return onOff(bit(e.userFlags1(), 6));
    case '1':
      return onOff(bit(e.userFlags1(), 7));
    case '2':
      return onOff(bit(e.userFlags2(), 0));
    case '8':
      return onOff(bit(e.userFlags2(), 1));
    case ';':
      return onOff(bit(e.userFlags2(), 2));
    case '3':
      return e.handle();
    case '4':
      return longDate(e.firstCallDate());
    case '5':
      return longDate(e.birthDate());
    case '6':
      return longDate(e.textCode6Date());
    case '9':
      return pairText(e.uploads(), e.downloads());
    case ':':
      return pairText(e.uploadKb(), e.downloadKb());
    case 'b':
      return fromLocation(e.userLocation());
    default:
      return PString();
  }
}

PString expandSystemCode(DoorKit& kit, std::uint8_t x) {
  const ExitInfo& e = kit.ra.exitInfo;
  switch (x) {
    // ^KA and ^KB: a number and a text that the door never fills in.
    case 'A':
      return "0";
    case 'B':
      return PString();
    case 'F':
      return intToText(e.systemValueF());
    case 'G': {
      int day = kit.hostClock.date().dayOfWeek;
      return day >= 0 && day <= 6 ? PString(kDayNames[day]) : PString();
    }
    case 'I':
      return leftPart(kit.clock.timeText(), 5);
    case 'J': {
      CalendarDate d = kit.hostClock.date();
      if (d.month < 1 || d.month > 12) return PString();
      return twoDigits(d.day) + "-" + kMonths[d.month] + "-" + twoDigits(d.year % 100);
    }
    case 'L':
    case 'N':
    case 'P':
      return "0";
    case 'O':
    case 'Q':
      return intToText(kit.time.minutesLeft);
    case 'R':
      return intToText(e.baudRate());
    case 'S': {
      int day = kit.hostClock.date().dayOfWeek;
      return day >= 0 && day <= 6 ? PString(kShortDayNames[day]) : PString();
    }
    case 'T':
      return intToText(e.downloadKbAllowance());
    case 'V':
      return e.nextEventTime();
    case 'W':
      return intToText(kit.ra.nodeNumber);
    case 'X':
      terminateCall(kit, CallEnd::TextFileCode);
    default:
      return PString();
  }
}

}  // namespace kivo
