#include "doorkit/sysop_keys.h"

#include <optional>
#include <string>

#include "doorkit/child_run.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/terminate.h"
#include "doorkit/text_display.h"
#include "platform/child_process.h"
#include "platform/fatal_io.h"
#include "platform/keyboard.h"
#include "support/screen_save.h"
#include "support/strings.h"

namespace kivo {
namespace {

constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8', kBottomRight = '\xBC',
               kHorizontal = '\xCD', kVertical = '\xBA';
constexpr std::string_view kLineEnd = "\n\r";  // LF CR
constexpr std::string_view kErase = "\b \b";

// The AVATAR position code: ^V ^H row column.
std::string at(int row, int column) {
  return std::string{'\x16', '\x08', static_cast<char>(row), static_cast<char>(column)};
}

// The local cursor column, learnt by having the terminal store it.
int localColumn(DoorKit& kit) {
  writeLocal(kit, "\x1b[s");
  return kit.term.savedColumn;
}

// Colours to come back to. Each action keeps its own copy: a highlighted
// message inside it (a time warning) sets savedForeground/Background again.
struct Colours {
  std::uint8_t foreground, background;
};

Colours saveColours(DoorKit& kit) {
  saveColour(kit);
  return Colours{kit.console.savedForeground, kit.console.savedBackground};
}

void setWindowColours(DoorKit& kit) {
  kit.screen.setForeground(kit.ra.raConfig.windowForeground());
  kit.screen.setBackground(kit.ra.raConfig.windowBackground());
}

// Alt-H and Alt-L inside the security box: the box's local mode is only for
// the edit, the caller is told and the call ends on the line as it was.
void leaveSecurityBoxLineState(DoorKit& kit) {
  if (kit.sysop.securityBoxOpen) kit.console.localMode = kit.sysop.boxLocalMode;
}

enum class ChatSpeaker { None, Sysop, Caller };

// Puts the kit's state back when an action is left by unwinding (the end of
// a call deferred during a transfer's bookkeeping throws through it); the
// normal way out does its own steps in order and dismisses it.
template <class F>
class OnUnwind {
 public:
  explicit OnUnwind(F f) : f_(f) {}
  ~OnUnwind() {
    if (armed_) f_();
  }
  OnUnwind(const OnUnwind&) = delete;
  OnUnwind& operator=(const OnUnwind&) = delete;
  void dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

// The number rules of textToInt; nullopt when the text is no number.
std::optional<std::int64_t> numberOf(const PString& text) {
  std::string_view t = text.view();
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  bool hex = i < t.size() && t[i] == '$';
  if (hex) ++i;
  if (i == t.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  }
  std::int64_t value;
  if (hex) {
    // Hexadecimal fills 32 bits: $FFFFFFFF is -1.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
  } else {
    if (magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  }
  return value;
}

}  // namespace

std::uint16_t securityLevelFromText(const PString& text, std::uint16_t current) {
  std::optional<std::int64_t> n = numberOf(text);
  if (!n) return 0;
  if (*n < 0 || *n > 65535) return current;
  return static_cast<std::uint16_t>(*n);
}

std::uint8_t handleSysopKey(DoorKit& kit) {
  if (!kit.sysop.sysopKeysEnabled || !kit.keyboard.keyWaiting()) return ' ';
  std::uint8_t code = kit.keyboard.readKey();
  switch (code) {
    case scan::AltR:
      // Inside the security box the line state to end on is the saved one.
      kit.console.localMode = true;
      kit.sysop.boxLocalMode = true;
      terminateCall(kit, CallEnd::SysopReturn);
    case scan::AltS:
      if (!kit.sysop.screenSaved) changeSecurity(kit);
      break;
    case scan::AltH:
      leaveSecurityBoxLineState(kit);
      terminateCall(kit, CallEnd::SysopHangUp);
    case scan::AltJ:
      if (!kit.sysop.screenSaved) sysopShell(kit);
      break;
    case scan::AltL:
      leaveSecurityBoxLineState(kit);
      lockOut(kit);
    case scan::AltC:
      if (!kit.sysop.chatActive) sysopChat(kit);
      break;
    case scan::AltN:
      toggleNextOn(kit);
      break;
    default:  // function keys, cursor keys, anything else
      break;
  }
  return code;
}

void installSysopKeys(DoorKit& kit) {
  kit.hooks.handleSysopKey = [&kit] { return handleSysopKey(kit); };
}

void sysopChat(DoorKit& kit) {
  kit.sysop.chatActive = true;
  kit.ra.exitInfo.setWantChat(0);
  const bool frozen = kit.time.timeFrozen;
  kit.time.timeFrozen = true;
  std::uint8_t lastKey = ' ';
  PString word;
  bool wrap = false;
  ChatSpeaker last = ChatSpeaker::None;
  const Colours colours = saveColours(kit);
  OnUnwind restore([&kit, frozen] {
    kit.time.timeFrozen = frozen;
    kit.sysop.chatActive = false;
  });

  if (!showTextFile(kit, "STARTCHT", "")) {
    freshLine(kit);
    writeBoth(kit, colourCode(kit, 15, 0));
    writeBoth(kit, PString("Start chatmode:") + kLineEnd);
  }

  while (lastKey != ctl::kEsc) {
    kit.clock.clockTick();
    if (!kit.keyboard.keyWaiting() && !callerKeyWaiting(kit)) {
      // Nobody typed: sleep until somebody does. A caller who is gone
      // cannot type ESC, so a lost carrier ends the call here.
      if ((!kit.console.localMode && !carrierPresent(kit)) || callEndRequested(kit))
        terminateCall(kit);
      waitForInput(kit, std::nullopt);
      continue;
    }
    std::uint8_t key;
    if (kit.keyboard.keyWaiting()) {
      key = getKey(kit);
      if (last != ChatSpeaker::Sysop) {
        writeBoth(kit, colourCode(kit, 14, 0));
        last = ChatSpeaker::Sysop;
      }
    } else {
      key = getKey(kit);
      if (last != ChatSpeaker::Caller) {
        writeBoth(kit, colourCode(kit, 2, 0));
        last = ChatSpeaker::Caller;
      }
    }
    if (key == 0) continue;  // an extended key, already handled

    const int column = localColumn(kit);
    if (column > 60) {
      if (key == ' ' && wrap) {
        wrap = false;
        word.clear();
      }
      if (key != ctl::kBs && wrap) word += static_cast<char>(key);
      if (key == ' ') wrap = true;
    } else {
      wrap = false;
    }
    if (column > 78 && key != ctl::kBs) {
      // The word typed so far and the space before it move to a new line.
      for (std::size_t i = 0; i < word.length(); ++i) writeBoth(kit, kErase);
      writeBothLine(kit, "");
      if (!word.empty()) writeBoth(kit, word.substr(0, word.length() - 1));
      word.clear();
    }

    PString text;
    if (key == ctl::kBs) {
      text = kErase;
      if (!word.empty()) word.resize(word.length() - 1);
    } else if (key == ctl::kCr) {
      text = "\r\n";
      word.clear();
    } else {
      text = PString::ofChar(static_cast<char>(key));
    }
    writeBoth(kit, text);
    lastKey = key;
  }

  if (!showTextFile(kit, "ENDCHT", "")) {
    freshLine(kit);
    writeBoth(kit, colourCode(kit, 15, 0));
    writeBothLine(kit, "Sysop ended the chat");
  }
  restore.dismiss();
  kit.time.timeFrozen = frozen;
  kit.sysop.chatActive = false;
  writeBoth(kit, colourCode(kit, colours.foreground, colours.background));
}

void sysopShell(DoorKit& kit) {
  const std::string directory = currentHostDirectory();
  const Colours colours = saveColours(kit);
  const bool frozen = kit.time.timeFrozen;
  kit.time.timeFrozen = true;

  if (localColumn(kit) > 1) writeBothLine(kit, "");
  writeBoth(kit, colourCode(kit, 15, 0));
  writeBothLine(kit, "Sysop shelled to DOS...");

  writeLocal(kit, "\x1b[s");
  saveScreen(kit.sysop.savedScreen, kit.screen);
  kit.sysop.screenSaved = true;
  // The door's own window (its status rows stay outside it) comes back
  // afterwards, whatever it was.
  const int left = kit.screen.windowLeft(), top = kit.screen.windowTop(),
            right = kit.screen.windowRight(), bottom = kit.screen.windowBottom();
  OnUnwind restore([&kit, frozen, left, top, right, bottom] {
    restoreScreen(kit.sysop.savedScreen, kit.screen);
    releaseScreen(kit.sysop.savedScreen);
    kit.sysop.screenSaved = false;
    kit.screen.setWindow(left, top, right, bottom);
    kit.time.timeFrozen = frozen;
  });
  kit.screen.setWindow(1, 1, Screen::kColumns, Screen::kRows);
  kit.screen.clearWindow();
  writeLocalLine(kit, "Type \"EXIT\" to return");

  // A shell that cannot be started is not reported: the door goes on.
  runComspec(kit, " ", ChildUse::SysopShell);
  // Time is still frozen: the minutes spent in the shell are dropped here.
  kit.clock.clockTick();

  restore.dismiss();
  restoreScreen(kit.sysop.savedScreen, kit.screen);
  releaseScreen(kit.sysop.savedScreen);
  kit.sysop.screenSaved = false;
  kit.screen.setWindow(left, top, right, bottom);
  writeLocal(kit, "\x1b[u");

  writeBothLine(kit, "Sysop returned from DOS...");
  writeBoth(kit, colourCode(kit, colours.foreground, colours.background));
  kit.time.timeFrozen = frozen;
  if (kit.hooks.callerChanged) kit.hooks.callerChanged();
  if (!directory.empty()) checkIo(changeHostDirectory(directory));
}

void changeSecurity(DoorKit& kit) {
  const bool wasLocal = kit.console.localMode;
  const Colours colours = saveColours(kit);
  const std::uint8_t attribute = kit.screen.attribute();
  writeLocal(kit, "\x1b[s");
  saveScreen(kit.sysop.savedScreen, kit.screen);
  kit.sysop.screenSaved = true;
  kit.sysop.securityBoxOpen = true;
  kit.sysop.boxLocalMode = wasLocal;
  OnUnwind restore([&kit, wasLocal, attribute] {
    kit.console.localMode = wasLocal;
    kit.sysop.securityBoxOpen = false;
    restoreScreen(kit.sysop.savedScreen, kit.screen);
    releaseScreen(kit.sysop.savedScreen);
    kit.sysop.screenSaved = false;
    kit.screen.setAttribute(attribute);
  });

  setWindowColours(kit);
  const std::string rule(18, kHorizontal);
  const std::string blank(18, ' ');
  writeLocal(kit, at(10, 30) + kTopLeft + std::string(4, kHorizontal) +
                      " Security: " + std::string(3, kHorizontal) + kTopRight);
  for (int row = 11; row <= 13; ++row) writeLocal(kit, at(row, 30) + kVertical + blank + kVertical);
  writeLocal(kit, at(14, 30) + kBottomLeft + rule + kBottomRight);
  writeLocal(kit, at(12, 38));

  kit.console.localMode = true;
  ExitInfo& e = kit.ra.exitInfo;
  PString text = editLine(kit, intToText(e.securityLevel()), 5);
  e.setSecurityLevel(securityLevelFromText(text, e.securityLevel()));

  restore.dismiss();
  kit.console.localMode = wasLocal;
  kit.sysop.securityBoxOpen = false;
  restoreScreen(kit.sysop.savedScreen, kit.screen);
  releaseScreen(kit.sysop.savedScreen);
  kit.sysop.screenSaved = false;
  writeLocal(kit, "\x1b[u");
  // The box's colours are set on the local screen directly; for a caller
  // without colour codes the code below is empty, so put them back here.
  kit.screen.setAttribute(attribute);
  writeLocal(kit, colourCode(kit, colours.foreground, colours.background));
  if (kit.hooks.callerChanged) kit.hooks.callerChanged();
}

void lockOut(DoorKit& kit) {
  if (!showTextFile(kit, "LOCKOUT", "")) {
    freshLine(kit);
    writeBoth(kit, colourCode(kit, 12, 0));
    writeBothLine(kit, "  ** LOCKING OUT USER **");
    writeBothLine(kit, "  ** SECURITY LOCK-OUT COMPLETE **");
  }
  kit.ra.exitInfo.setSecurityLevel(0);
  terminateCall(kit, CallEnd::LockOut);
}

void toggleNextOn(DoorKit& kit) {
  kit.ra.exitInfo.setSnFlag(kit.ra.exitInfo.snFlag() == 0 ? 1 : 0);
}

}  // namespace kivo
