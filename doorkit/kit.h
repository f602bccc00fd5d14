// DoorKit: the door kit's context object, one per run.
//
// It holds the platform seams (clock, keyboard, speaker, the event wait and
// the line behind the FOSSIL port), the local screen with its ANSI/AVATAR
// interpreter, the kit's polled clock, and one plain state struct per kit
// module. Every kit operation is a free function taking DoorKit& (fossil.h,
// console.h, time_limits.h, terminate.h, ...). A test builds a fresh DoorKit
// over fakes; the door builds one in main().
//
// The constructor runs initClock and then initDoorKit, so a new kit is in its
// start-up state. initDoorKit resets every state struct below to its
// defaults and leaves the seams and hooks alone.
//
// Hooks are the seams between kit modules that are assembled by the door:
// the kit's core calls them and works without them (see KitHooks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "doorkit/caller_input.h"
#include "doorkit/kit_clock.h"
#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/keyboard.h"
#include "platform/line.h"
#include "platform/pstring.h"
#include "platform/record.h"
#include "platform/screen.h"
#include "platform/speaker.h"
#include "records/ra_records.h"
#include "support/screen_save.h"
#include "term/interpreter.h"

namespace kivo {

// The line driver (fossil.h).
struct FossilState {
  std::uint8_t port = 0;  // 0 = COM1 ... 3 = COM4
  // The line of the port, chosen by fossilInit; nullptr until then.
  Line* line = nullptr;
  // How long an output drain (stopLine, terminateCall) waits for a stalled
  // line before it gives up and ends the call as on carrier loss.
  int drainLimitMs = 3 * 60 * 1000;
};

// The console (console.h).
struct ConsoleState {
  bool localMode = true;
  bool ansiEnabled = true;
  bool avatarEnabled = false;
  // The caller's terminal as the line speaks it (caller_charset.h); the
  // line is told again whenever it is opened.
  CallerCharset callerCharset = CallerCharset::Cp437;
  std::uint8_t savedForeground = 7;
  std::uint8_t savedBackground = 0;
  std::uint16_t pageLength = 24;                // copied from ExitInfo screenLength
  PString morePromptText = "More ? [Y/n/=] :";  // copied from RaConfig morePrompt
  // The caller's bytes as keys, escape sequences taken out (console.h).
  CallerInput callerInput;
  // An edited line is being read: pasted text may go into it.
  bool pasteAccepted = false;
};

// Time limit and inactivity (time_limits.h).
struct TimeState {
  // Wider than the record's 16 bits so that a long count-down or a large
  // grant cannot wrap; the record writer clamps when it stores them.
  std::int32_t minutesLeft = 60;
  std::int32_t minutesSpent = 0;
  bool timeFrozen = false;
  // The time-up message is being shown: minutes that the clock catches up
  // meanwhile (its line ends tick the clock) are charged, but they neither
  // warn nor end the call a second time.
  bool timeUp = false;
};

// The RemoteAccess files (the RemoteAccess files module extends this). The
// console reads clearScreen's flag, the inactivity time-out and the box
// colours straight from these records.
struct RaState {
  ExitInfo exitInfo;  // screenLength 24 until EXITINFO.BBS is read
  RaConfig raConfig;  // morePrompt "More ? [Y/n/=] :" until CONFIG.RA is read
  PString raDirectory;
  bool keepTimeFields = false;
  std::uint16_t nodeNumber = 1;
  bool snowCheck = false;
  // CONFIG.RA asks for direct video writes; the local screen model shows
  // the same either way, so this is only kept for what asks about it.
  bool directVideo = false;
};

// The sysop keys (the sysop keys module extends this). The caller's
// wantChat flag lives in ExitInfo (offset 475).
struct SysopState {
  bool sysopKeysEnabled = true;
  bool chatActive = false;
  // A pop-up box or the shell holds the one saved screen.
  bool screenSaved = false;
  // The security box is open, and localMode as it was when it opened.
  bool securityBoxOpen = false;
  bool boxLocalMode = true;
  // The one saved screen of the box and the shell.
  ScreenSave savedScreen;
  // What the node is doing while a child runs, for the monitors' list
  // ("transfer GAME.ZIP 45%", "shell"); empty otherwise (the menu).
  std::string childActivity;
};

// The text display (the text display module extends this).
struct DisplayState {
  PString menuChoice;  // the key that stopped the last display, or empty
};

// How a call ended through terminateCall, for the door's log (terminate.h).
enum class CallEnd : std::uint8_t {
  CarrierLost,   // also whatever ends the call without saying why
  TimeUp,        // the time limit
  Inactivity,    // the inactivity time-out
  SysopHangUp,   // Alt-H
  SysopReturn,   // Alt-R
  LockOut,       // Alt-L
  TextFileCode,  // ^KX in a text file
  DrainGaveUp,   // the line did not take the door's output in time
  Signal,        // a signal asked the door to end (endSignal)
  AutoLogoff,    // the logoff count-down, which logs its own line
};

// The end of the call (terminate.h) and of the program.
struct ExitState {
  int kitExitCode = 0;
  // Why the call ends; set by whoever calls terminateCall first.
  std::optional<CallEnd> callEnd;
  // The signal behind CallEnd::Signal.
  int endSignal = 0;
  bool terminating = false;  // terminateCall is running
  // While deferCallEnd is set, terminateCall only notes the end of the call
  // (callEndPending) and throws CallEndDeferred (terminate.h): the
  // bookkeeping after a transfer finishes first and ends the call itself.
  bool deferCallEnd = false;
  bool callEndPending = false;
  // The door stopped with an error (its message is in the log).
  bool errorStop = false;
};

// Calls from the kit's core into modules the door assembles. Each may be
// empty; the core then does the documented fallback.
struct KitHooks {
  // The sysop-key handler: called by getKey right after it read the byte 0
  // from the local keyboard, and once more by the getKey pattern whenever a
  // key came as 0. It reads the scan code itself (when sysop keys are on and
  // a key is waiting) and returns it; it returns 32 when it read nothing.
  // Empty: the scan code is read and dropped (no sysop key does anything).
  std::function<std::uint8_t()> handleSysopKey;
  // Writes the caller's record back (writeExitInfo); terminateCall calls it
  // before the program ends. Empty: nothing is written.
  std::function<void()> writeExitInfo;
  // Notes in the door's log how the call or the program ended (the event
  // text, without "> " and time). Empty: nothing is logged.
  std::function<void(std::string_view event)> logCallEnd;
  // The line behind a FOSSIL port number, asked by fossilInit; nullptr means
  // no driver for the port. Empty: the line given to the constructor serves
  // every port.
  std::function<Line*(std::uint8_t port)> lineForPort;
  // Called before every sleep of the kit: the door redraws its local display.
  std::function<void()> beforeSleep;
  // The caller's security level or minutes left may have changed (a minute
  // charged, the security box, the shell that restored the screen): the
  // door redraws its status row. Empty: nothing is redrawn.
  std::function<void()> callerChanged;
  // Around a child program (transfer, shell): hand the local terminal back
  // and take it again.
  std::function<void()> suspendLocal;
  std::function<void()> resumeLocal;
  // While a child program runs (about every 50 ms, and it may wait that
  // long): the door serves its monitors with the screen as it stands. True
  // when a monitor sent keys meanwhile; they were dropped, since nothing
  // reads keys until the child has ended. Empty: the door only waits.
  std::function<bool()> whileChildRuns;
  // Environment variables (RA, COMSPEC, DSZLOG). Empty: the process
  // environment. Use kitEnvironment() to ask.
  std::function<std::optional<std::string>(std::string_view name)> environment;
  // The signal that asked for the end of the call from outside, 0 while
  // none came: the kit then ends the call at its next safe point as on a
  // lost carrier, local calls included. Empty: never.
  std::function<int()> endSignal;
  // The caller's network address on a FOSSIL port ("203.0.113.5:4711"),
  // for the first line of the call in the door log; empty when nothing
  // tells. Empty hook: none.
  std::function<std::string(std::uint8_t port)> callerAddress;
};

class DoorKit {
 public:
  DoorKit(Clock& clock, Line& line, Keyboard& keyboard, Speaker& speaker, EventWait& events);
  DoorKit(const DoorKit&) = delete;
  DoorKit& operator=(const DoorKit&) = delete;

  // Seams.
  Clock& hostClock;
  Line& defaultLine;
  Keyboard& keyboard;
  Speaker& speaker;
  EventWait& events;

  // The local screen and the terminal that draws on it.
  Screen screen;
  Interpreter term;
  // The kit's polled clock: ticks, the per-minute callback, deadlines.
  KitClock clock;

  // Module state, reset by initDoorKit. New modules add their struct here
  // and its reset to initDoorKit.
  FossilState fossil;
  ConsoleState console;
  TimeState time;
  RaState ra;
  SysopState sysop;
  DisplayState display;
  ExitState exit;

  KitHooks hooks;
};

// Sets every module's state to its start-up defaults and registers
// minuteTick as the clock's per-minute callback.
void initDoorKit(DoorKit& kit);

// An environment variable through KitHooks::environment (or the process
// environment); nullopt when it is not set.
std::optional<std::string> kitEnvironment(const DoorKit& kit, std::string_view name);
// The same with the name compared in upper case (DSZLOG): the hook is asked
// for upperName, the process environment for any spelling of it.
std::optional<std::string> kitEnvironmentUpperCase(const DoorKit& kit, std::string_view upperName);

}  // namespace kivo
