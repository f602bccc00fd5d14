#include "doorkit/console.h"

#include <algorithm>

#include "doorkit/fossil.h"
#include "doorkit/terminate.h"

namespace kivo {
namespace {

constexpr std::string_view kLineEnd = "\n\r";  // LF CR
constexpr std::string_view kErase = "\b \b";
constexpr int kMaxSleepMs = 250;
// After this many early wake-ups in a row that brought nothing to read (a
// descriptor that stays readable without data), the wait sleeps a short
// while without watching any descriptor, so it can never spin.
constexpr int kSpuriousWakeups = 2;
constexpr int kSpuriousSleepMs = 50;

// PC colour 0-7 to the ANSI colour digit.
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// How many line bytes one look moves into the decoder at most, so a flood
// of sequences cannot hold a prompt away from its clock.
constexpr int kBytesPerLook = 4096;

bool localKeyWaiting(DoorKit& kit) { return kit.keyboard.keyWaiting(); }

bool acceptedKey(const DoorKit& kit, const CallerKey& k) {
  if (!k.pasted) return true;
  return kit.console.pasteAccepted && k.byte >= 32 && k.byte != ctl::kDel;
}

// Lets pasted text into the edited line for as long as it is read.
class PasteAccepted {
 public:
  explicit PasteAccepted(DoorKit& kit) : kit_(kit), was_(kit.console.pasteAccepted) {
    kit.console.pasteAccepted = true;
  }
  ~PasteAccepted() { kit_.console.pasteAccepted = was_; }
  PasteAccepted(const PasteAccepted&) = delete;
  PasteAccepted& operator=(const PasteAccepted&) = delete;

 private:
  DoorKit& kit_;
  bool was_;
};

// Colours of a highlighted message. Each message keeps its own copy as well
// as setting savedForeground/Background, so a warning that appears inside
// another highlighted message (a minute tick during the More prompt) cannot
// make the outer one restore the wrong colour.
struct SavedColour {
  std::uint8_t foreground, background;
};

SavedColour saveColourCopy(DoorKit& kit) {
  saveColour(kit);
  return SavedColour{kit.console.savedForeground, kit.console.savedBackground};
}

void restoreColour(DoorKit& kit, SavedColour c) {
  writeBoth(kit, colourCode(kit, c.foreground, c.background));
}

// After an ESC [ 2 J (from the console or a text file) the local screen has
// cleared and moved its cursor home, as the PC console does; an ANSI
// terminal of the VT kind only clears, so the caller gets a cursor home as
// well, on the line alone. AVATAR and plain terminals are left as they are.
void homeCallerCursor(DoorKit& kit, Line& line) {
  if (!kit.console.ansiEnabled || kit.console.avatarEnabled) return;
  static constexpr std::uint8_t kHome[] = {0x1b, '[', 'H'};
  line.sendBytes(kHome, sizeof kHome);
}

// The local cursor column, learnt by having the terminal store it.
bool localCursorPastColumnOne(DoorKit& kit) {
  writeLocal(kit, "\x1b[s");
  return kit.term.savedColumn > 1;
}

}  // namespace

void writeLocal(DoorKit& kit, std::string_view text) {
  for (char c : text) kit.term.putLocal(static_cast<std::uint8_t>(c));
}

void writeLocalLine(DoorKit& kit, std::string_view text) {
  writeLocal(kit, text);
  writeLocal(kit, kLineEnd);
}

void writeBothByte(DoorKit& kit, std::uint8_t b) {
  if (kit.console.localMode) {
    kit.term.putLocal(b);
    return;
  }
  const std::uint32_t erases = kit.term.screenErases;
  sendByte(kit, b);
  kit.term.putLocal(b);
  if (kit.term.screenErases != erases) homeCallerCursor(kit, currentLine(kit));
  if (!carrierPresent(kit)) terminateCall(kit);
}

void writeBoth(DoorKit& kit, std::string_view text) {
  if (kit.console.localMode) {
    for (char c : text) kit.term.putLocal(static_cast<std::uint8_t>(c));
    return;
  }
  // writeBothByte for each byte, with the line looked up once: nothing in
  // the loop can change the line or local mode (terminateCall never returns).
  Line& line = currentLine(kit);
  std::uint32_t erases = kit.term.screenErases;
  for (char c : text) {
    auto b = static_cast<std::uint8_t>(c);
    line.sendByte(b);
    kit.term.putLocal(b);
    if (kit.term.screenErases != erases) {
      erases = kit.term.screenErases;
      homeCallerCursor(kit, line);
    }
    if ((line.status() & lineStatusBits::kCarrier) == 0) terminateCall(kit);
  }
}

void writeBothLine(DoorKit& kit, std::string_view text) {
  writeBoth(kit, text);
  writeBoth(kit, kLineEnd);
  kit.clock.clockTick();
}

void freshLine(DoorKit& kit) {
  if (localCursorPastColumnOne(kit)) writeBoth(kit, kLineEnd);
}

PString colourCode(const DoorKit& kit, std::uint8_t foreground, std::uint8_t background) {
  PString code;
  if (kit.console.avatarEnabled) {
    code += '\x16';
    code += '\x01';
    code += static_cast<char>(static_cast<std::uint8_t>(background * 16 + foreground));
    return code;
  }
  if (!kit.console.ansiEnabled) return code;
  code += '\x1b';
  code += '[';
  if (foreground <= 15) {
    code += foreground >= 8 ? '1' : '0';
    code += ';';
    code += '3';
    code += kAnsiDigit[foreground & 7];
    code += ';';
  }
  if (background <= 7) {
    code += '4';
    code += kAnsiDigit[background];
    code += 'm';
  }
  return code;
}

PString colourCodeOfAttribute(const DoorKit& kit, std::uint8_t attribute) {
  return colourCode(kit, attribute & 0x0F, static_cast<std::uint8_t>((attribute & 0x70) >> 4));
}

void saveColour(DoorKit& kit) {
  std::uint8_t attr = kit.screen.attribute();
  kit.console.savedForeground = attr & 0x0F;
  kit.console.savedBackground = (attr >> 4) & 0x07;
}

void sendDefaultColour(DoorKit& kit) { writeBoth(kit, colourCodeOfAttribute(kit, 3)); }

void clearScreen(DoorKit& kit) {
  if (!kit.ra.exitInfo.wantsClearScreen()) {
    writeBoth(kit, kLineEnd);
  } else if (kit.console.ansiEnabled && !kit.console.avatarEnabled) {
    writeBoth(kit, "\x1b[2J");
  } else {
    writeBothByte(kit, ctl::kFf);
  }
}

bool callerKeyWaiting(DoorKit& kit) {
  if (kit.console.localMode) return false;
  CallerInput& input = kit.console.callerInput;
  const std::int64_t now = kit.hostClock.monotonicMs();
  // Bytes are read only until a key is whole, so what the caller typed
  // after it stays on the line for whoever reads next. Only a look that
  // finds the line empty lets a held ESC stand alone.
  for (int i = 0; i < kBytesPerLook; ++i) {
    while (input.hasKey() && !acceptedKey(kit, input.front())) input.take();
    if (input.hasKey()) break;
    if (!byteWaiting(kit)) {
      input.tick(now);
      while (input.hasKey() && !acceptedKey(kit, input.front())) input.take();
      break;
    }
    input.feedWaiting(receiveByte(kit), now);
  }
  return input.hasKey();
}

std::uint8_t takeCallerKey(DoorKit& kit) { return kit.console.callerInput.take().byte; }

void resetCallerInput(DoorKit& kit) { kit.console.callerInput = CallerInput{}; }

void waitForInput(DoorKit& kit, std::optional<Deadline> deadline) {
  int spurious = 0;
  for (;;) {
    kit.clock.clockTick();
    bool local = kit.console.localMode;
    if (local) {
      if (localKeyWaiting(kit)) return;
    } else {
      if (callerKeyWaiting(kit)) return;
      if (localKeyWaiting(kit)) return;
      if (!carrierPresent(kit)) return;
    }
    if (deadline && kit.clock.deadlineReached(*deadline)) return;
    if (callEndRequested(kit)) return;

    if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();
    int keyFd = kit.keyboard.pollFd();
    if (spurious >= kSpuriousWakeups) {
      // Something keeps waking the wait without giving a byte (a key source
      // at its end, say): sleep a short while without watching anything.
      if (!local) currentLine(kit).flush();
      kit.events.waitForEvents(-1, -1, kSpuriousSleepMs);
      spurious = 0;
      continue;
    }
    std::int64_t before = kit.hostClock.monotonicMs();
    int sleepMs = kMaxSleepMs;
    if (local) {
      kit.events.waitForEvents(-1, keyFd, sleepMs);
    } else {
      // A lone ESC becomes a key when its delay is over: wake up for it.
      const std::int64_t escDeadline = kit.console.callerInput.deadline();
      if (escDeadline >= 0)
        sleepMs = static_cast<int>(std::clamp<std::int64_t>(escDeadline - before, 1, kMaxSleepMs));
      // The line's own wait keeps its queued output going out meanwhile.
      currentLine(kit).waitForDataOrFd(sleepMs, keyFd);
    }
    bool early = kit.hostClock.monotonicMs() - before < sleepMs / 2;
    spurious = early ? spurious + 1 : 0;
  }
}

std::uint8_t callSysopKeyHandler(DoorKit& kit) {
  if (kit.hooks.handleSysopKey) return kit.hooks.handleSysopKey();
  // No sysop-key module: read the scan code (when keys are on) and drop it.
  if (!kit.sysop.sysopKeysEnabled || !localKeyWaiting(kit)) return ' ';
  return kit.keyboard.readKey();
}

std::uint8_t getKey(DoorKit& kit) {
  std::uint16_t t = kit.ra.raConfig.inactivitySeconds();
  std::optional<Deadline> deadline;
  if (t != 0) {
    // "From now": the clock may not have been ticked for a while (output
    // without line ends does not tick it).
    kit.clock.clockTick();
    // T below 15 warns at once; the 15 seconds after the warning remain.
    deadline = kit.clock.setDeadline(0, t >= 15 ? t - 15 : 0);
  }
  waitForInput(kit, deadline);
  if ((!kit.console.localMode && !carrierPresent(kit)) || callEndRequested(kit)) terminateCall(kit);

  auto idle = [&kit] { return !localKeyWaiting(kit) && !callerKeyWaiting(kit); };
  if (deadline && kit.clock.deadlineReached(*deadline) && idle()) {
    if (localCursorPastColumnOne(kit)) writeBoth(kit, kLineEnd);
    SavedColour saved = saveColourCopy(kit);
    PString warning = "\x07\n\r";
    warning += colourCode(kit, 12, 0);
    warning += std::string_view("You are about to disconnected for inactivity!");
    warning += kLineEnd;
    writeBoth(kit, warning);
    deadline = kit.clock.setDeadline(0, 15);
    waitForInput(kit, deadline);
    restoreColour(kit, saved);
  }
  if (deadline && kit.clock.deadlineReached(*deadline) && idle()) {
    saveColour(kit);
    PString message = "\n\r";
    message += colourCode(kit, 12, 0);
    message += std::string_view("Inactivity timeout - disconnecting...");
    writeBothLine(kit, message);
    terminateCall(kit, CallEnd::Inactivity);
  }

  if (localKeyWaiting(kit)) {
    std::uint8_t k = kit.keyboard.readKey();
    if (k == 0) callSysopKeyHandler(kit);
    return k;
  }
  if (callerKeyWaiting(kit)) return takeCallerKey(kit);
  return 0;
}

std::uint8_t getKeyPattern(DoorKit& kit) {
  std::uint8_t k = getKey(kit);
  while (k == 0) {
    callSysopKeyHandler(kit);
    k = getKey(kit);
  }
  return k;
}

PString inputLine(DoorKit& kit, const PString& allowed, int minLength, int maxLength) {
  // A PString holds 255 bytes; a longer limit would echo what is not kept,
  // and a minimum above the maximum would never let CR end the line.
  maxLength = std::clamp(maxLength, 0, static_cast<int>(PString::kMaxLength));
  minLength = std::clamp(minLength, 0, maxLength);
  PasteAccepted paste(kit);
  PString line;
  for (;;) {
    std::uint8_t k = getKeyPattern(kit);
    // BS, DEL and CR always belong to a non-empty set (tested here rather
    // than appended, so a full 255-byte set cannot lose them): DEL is the
    // Backspace of most terminals, and a set without it left those callers
    // no way to correct a typo.
    if (!allowed.empty() && k != ctl::kBs && k != ctl::kDel && k != ctl::kCr &&
        allowed.view().find(static_cast<char>(k)) == std::string_view::npos) {
      continue;
    }
    int length = static_cast<int>(line.length());
    if (k == ctl::kBs || k == ctl::kDel) {
      if (length > 0) {
        line.resize(line.length() - 1);
        writeBoth(kit, kErase);
      }
    } else if (k == ctl::kCr) {
      if (length >= minLength) {
        writeBothLine(kit, "");
        return line;
      }
    } else if (length < maxLength) {
      line += static_cast<char>(k);
      writeBothByte(kit, k);
    }
  }
}

PString editLine(DoorKit& kit, const PString& initial, int maxLength) {
  maxLength = std::clamp(maxLength, 0, static_cast<int>(PString::kMaxLength));
  PasteAccepted paste(kit);
  PString text = initial;
  writeBoth(kit, text);
  for (;;) {
    std::uint8_t k = getKeyPattern(kit);
    if (k == ctl::kCr) {
      writeBothLine(kit, "");
      return text;
    }
    if (k == ctl::kBs || k == ctl::kDel) {
      if (!text.empty()) {
        text.resize(text.length() - 1);
        writeBoth(kit, kErase);
      }
    } else if (static_cast<int>(text.length()) < maxLength) {
      text += static_cast<char>(k);
      writeBothByte(kit, k);
    }
  }
}

std::uint8_t askMore(DoorKit& kit) {
  SavedColour saved = saveColourCopy(kit);
  writeBoth(kit, colourCode(kit, 13, 0));
  writeBoth(kit, kit.console.morePromptText);
  std::uint8_t k = getKeyPattern(kit);
  for (std::size_t i = 0; i < kit.console.morePromptText.length(); ++i) writeBoth(kit, kErase);
  restoreColour(kit, saved);
  return k;
}

}  // namespace kivo
