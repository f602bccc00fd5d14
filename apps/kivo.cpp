// kivo: the door program.
//
// Builds the real seams (the host clock, the line behind each FOSSIL port,
// the sysop's keyboard, display and speaker, the event wait), puts the door
// kit and the door on them and runs the door. Every way out unwinds here as
// ProgramEnd: the local screen is drawn a last time, written to
// KIVO_SCREEN_DUMP when asked, the terminal is given back and the code is
// returned. Error lines of the local screen are repeated on standard error
// once the terminal is back, so the sysop can still read why the door
// stopped.
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "door/door_run.h"
#include "doorkit/console.h"
#include "doorkit/fossil.h"
#include "doorkit/kit.h"
#include "doorkit/terminate.h"
#include "platform/caller_address.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/environment.h"
#include "platform/event_wait.h"
#include "platform/fatal_io.h"
#include "platform/line_backends.h"
#include "platform/monitor/monitor_server.h"
#include "platform/program_end.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/speaker_backends.h"
#include "platform/sysop_console.h"
#include "platform/tty_session.h"
#include "platform/version.h"

namespace {

using namespace kivo;

constexpr const char* kUsage =
    "KIVO - v" KIVO_VERSION
    ": a file transfer door for RemoteAccess-style BBSes.\n"
    "\n"
    "Usage: kivo [/C<config file>] [/D]\n"
    "\n"
    "The BBS starts the door in the node directory that holds EXITINFO.BBS and\n"
    "DORINFO1.DEF, with RA naming the RemoteAccess directory.\n"
    "\n"
    "Options (looked for in every argument, any case; others are ignored):\n"
    "  /C<file>   the door configuration (default kivo.cfg, in the current\n"
    "             directory or beside this program); the last /C counts\n"
    "  /D         started from PROTOCOL.RA as an external protocol: no menu,\n"
    "             the files from FILES.LST, the results to DSZLOG\n"
    "  --help     this text; --version the version\n"
    "\n"
    "Settings (environment variables):\n"
    "  KIVO_COM1 ... KIVO_COM4  the line behind FOSSIL port COM1 ... COM4:\n"
    "                 serial:DEVICE[@BAUD], telnet-fd:N, raw-fd:N, stdio or\n"
    "                 tcp-listen:HOST:PORT (default serial:/dev/ttyS0 ... ttyS3)\n"
    "  KIVO_DRIVE_A ... KIVO_DRIVE_Z  the host directory a DOS drive letter\n"
    "                 stands for (unset: paths on that drive cannot be found)\n"
    "  KIVO_DRIVE     the current DOS drive letter (default: the drive whose\n"
    "                 directory holds the current directory, else C)\n"
    "  KIVO_LOCAL     the sysop's console: tty or none (default tty when there\n"
    "                 is a controlling terminal the line does not use)\n"
    "  KIVO_KEYS      a file or fd:N whose bytes are typed on the local keyboard\n"
    "  KIVO_SCREEN_DUMP  a file that receives the local screen at the end\n"
    "  KIVO_SPEAKER   pcspkr[:DEVICE], wav:FILE or none (default pcspkr when the\n"
    "                 device can be opened, else none)\n"
    "  KIVO_MONITOR   the Unix socket on which kivo-monitor watches and joins the\n"
    "                 call (mode 0600, this user and root only), or none\n"
    "                 (default kivo.mon in the node directory)\n"
    "  KIVO_AUTO_START  the auto-start string sent before a transfer when\n"
    "                 kivo.cfg asks for one; ^X is a control character, ^^ a ^\n"
    "                 (default empty: nothing is sent)\n"
    "  KIVO_CALLER_CHARSET  the caller's terminal: cp437 (bytes as they are),\n"
    "                 utf-8 (the PC characters sent as UTF-8 and the caller's\n"
    "                 UTF-8 read back as CP437) or auto (the terminal is asked\n"
    "                 at the start of the call); an AVATAR caller always gets\n"
    "                 CP437, since AVATAR codes carry raw bytes (default cp437)\n"
    "  RA             the RemoteAccess directory (CONFIG.RA, FILES.RA, ...)\n"
    "  DSZLOG         the file that receives the sent files in /D mode\n"
    "  COMSPEC        the command interpreter that runs the transfer program and\n"
    "                 the sysop's shell (kivo-comspec)\n"
    "\n"
    "Exit codes: 0 for every way out of the door, 1 when EXITINFO.BBS cannot be\n"
    "read or written, else the DOS error number of a fatal input/output error.\n";

// The host clock; every delay first lets the display catch up, so the
// sysop sees what is shown before a pause (hang-up, line release).
class DisplayClock final : public Clock {
 public:
  explicit DisplayClock(Clock& host) : host_(host) {}
  std::function<void()> beforeDelay;
  TimeOfDay timeOfDay() override { return host_.timeOfDay(); }
  CalendarDate date() override { return host_.date(); }
  void delay(int ms) override {
    if (beforeDelay) beforeDelay();
    host_.delay(ms);
  }
  std::int64_t monotonicMs() override { return host_.monotonicMs(); }
  std::int64_t coarseMs() override { return host_.coarseMs(); }
  std::int64_t wallSeconds() override { return host_.wallSeconds(); }

 private:
  Clock& host_;
};

// Rows of the local screen that hold an error or stop message (they begin
// with the byte 0xFE), as UTF-8.
std::vector<std::string> errorRows(const Screen& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= Screen::kRows; ++row) {
    std::string text = screen.rowText(row);
    std::size_t at = text.find('\xFE');
    if (at == std::string::npos) continue;
    text = text.substr(at);
    // A message that filled its row went on in the next one.
    while (row < Screen::kRows && screen.rowText(row).back() != ' ') text += screen.rowText(++row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string utf8;
    for (char c : text) appendUtf8(utf8, cp437ToUnicode(static_cast<std::uint8_t>(c)));
    rows.push_back(utf8);
  }
  return rows;
}

// What the caller's line may take of the terminal, over every port the
// door could open.
LineUse lineUseOfPorts() {
  LineUse use;
  for (int port = 0; port < 4; ++port) {
    if (auto setting = parseLineSetting(lineSettingForPort(port))) {
      LineUse u = lineUseOf(*setting);
      use.tty = use.tty || u.tty;
      use.standardInput = use.standardInput || u.standardInput;
    }
  }
  return use;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::puts("KIVO - v" KIVO_VERSION);
      return 0;
    }
    arguments.emplace_back(a);
  }

  DisplayClock clock(systemClock());
  LocalConsole console = openLocalConsole(lineUseOfPorts(), clock);
  const LocalSettings& settings = console.settings;
  std::unique_ptr<Display>& display = console.display;
  std::unique_ptr<Keyboard>& keyboard = console.keyboard;
  std::unique_ptr<Speaker> speaker = makeSpeaker(std::getenv("KIVO_SPEAKER"), clock);

  // A BBS ends a door with SIGTERM, a terminal that goes away with SIGHUP:
  // the call then ends as on a lost carrier (signals.h). SIGINT too when no
  // local console reads keys; with one, ^C is a key, and a SIGINT sent
  // from outside ends the program (the terminal given back first).
  if (TtySession::current() == nullptr) {
    setUpSignals({{SIGTERM, SIGHUP, SIGINT}});
  } else {
    setUpSignals({{SIGTERM, SIGHUP}});
  }

  // The monitor socket: the local screen and keyboard for kivo-monitor.
  std::string monitorNote;
  std::unique_ptr<MonitorServer> monitors;
  if (auto path = monitorPathFromSetting(std::getenv("KIVO_MONITOR"), currentDirectoryPath()))
    monitors = MonitorServer::listen(*path, {}, &monitorNote);
  if (!monitorNote.empty()) monitorNote = "KIVO_MONITOR: " + monitorNote;
  std::unique_ptr<Keyboard> monitoredKeyboard;
  std::unique_ptr<Speaker> monitoredSpeaker;
  if (monitors) {
    monitoredKeyboard = std::make_unique<MonitoredKeyboard>(*keyboard, *monitors, clock);
    monitoredSpeaker = std::make_unique<MonitoredSpeaker>(*speaker, *monitors,
                                                          [&] { return clock.monotonicMs(); });
  }
  Keyboard& keys = monitoredKeyboard ? *monitoredKeyboard : *keyboard;
  Speaker& sound = monitoredSpeaker ? *monitoredSpeaker : *speaker;

  std::unique_ptr<Line> lines[4];
  std::vector<std::string> lineNotes;
  DoorKit kit(clock, nullLine(), keys, sound, systemEventWait());
  if (monitors) {
    monitors->setStatus([&] {
      return MonitorStatus{kit.ra.nodeNumber, kit.time.minutesLeft,
                           kit.ra.exitInfo.userName().str(),
                           kit.sysop.childActivity.empty() ? "menu" : kit.sysop.childActivity};
    });
  }
  auto redraw = [&] {
    display->refresh(kit.screen);
    if (monitors) {
      monitors->publish(kit.screen);
      monitors->service();
    }
  };
  // A delay (a tune, the hang-up) sleeps outside the line: what is queued
  // for the caller goes out first, so he hears the tune after the text
  // before it, not before.
  clock.beforeDelay = [&] {
    redraw();
    if (kit.fossil.line != nullptr) kit.fossil.line->flush();
  };
  kit.hooks.beforeSleep = redraw;
  // While a transfer or the shell runs the display is the child's: the
  // monitors alone get the screen (with the child's note on its last row)
  // and are served; their keys cannot act until the child has ended.
  if (monitors)
    kit.hooks.whileChildRuns = [&] {
      monitors->publish(kit.screen);
      pollfd p{monitors->pollFd(), POLLIN, 0};
      poll(&p, 1, kChildWaitSliceMs);
      monitors->service();
      bool keysCame = false;
      while (monitors->keyWaiting()) {
        monitors->readKey();
        keysCame = true;
      }
      return keysCame;
    };
  kit.hooks.lineForPort = [&](std::uint8_t port) -> Line* {
    if (port > 3) return nullptr;
    // Opening may wait for a caller (tcp-listen): show the door's screen
    // and, while it waits, where to connect.
    redraw();
    LineOptions options;
    options.clock = &clock;
    options.listening = [&](const std::string& address) {
      if (address.empty()) {
        writeLocal(kit, "\r\x1b[K");
      } else {
        const std::string text = "Waiting for a caller on " + address;
        writeLocal(kit, text);
        if (!display->active()) std::fprintf(stderr, "kivo: %s\n", text.c_str());
      }
      redraw();
    };
    if (!lines[port]) {
      // A port without its KIVO_COMn falls back to a serial device of the
      // host; say which, so that a door that waits on the machine's own
      // console is not a riddle. On the sysop's terminal it waits for the
      // end, when the terminal is back.
      std::string note = lineFallbackNote(port);
      if (!note.empty() && TtySession::current() == nullptr) {
        std::fprintf(stderr, "kivo: %s\n", note.c_str());
      } else if (!note.empty()) {
        lineNotes.push_back(note);
      }
      lines[port] = makeLine(port, options);
    }
    return lines[port].get();
  };
  kit.hooks.endSignal = [] { return endSignalReceived(); };
  kit.hooks.callerAddress = [](std::uint8_t port) {
    std::optional<LineSetting> s = parseLineSetting(lineSettingForPort(port));
    int fd = !s ? -1 : s->kind == LineKind::Stdio ? 0 : s->fd;
    return callerAddress(fd);
  };
  kit.hooks.suspendLocal = [&] { display->suspend(); };
  kit.hooks.resumeLocal = [&] { display->resume(); };
  setFatalIoReporter([&](std::string_view line) {
    writeLocalLine(kit, line);
    redraw();
  });

  Door door(kit, DoorSetup{arguments, executableDirectory()});
  int code = 0;
  try {
    runDoor(door);
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  setFatalIoReporter(nullptr);
  redraw();
  std::string dumpError;
  bool dumped = writeScreenDumpIfAsked(kit.screen, settings, &dumpError);
  // Gives the terminal back before anything is printed on it.
  display.reset();
  monitoredKeyboard.reset();
  keyboard.reset();
  // The socket goes before the door's last words, so nobody attaches to a
  // door that is ending. (The order is free: a signal meanwhile still finds
  // the terminal's and the socket's last words as far as they are wanted.)
  monitoredSpeaker.reset();
  monitors.reset();

  // How the call ended, for a parent that tells the BBS (kivo-dropfile).
  if (const char* endFile = std::getenv("KIVO_CALL_END"); endFile != nullptr && *endFile) {
    if (std::FILE* f = std::fopen(endFile, "w")) {
      const std::string_view word = callEndWord(kit.exit, code);
      std::fprintf(f, "%.*s\n", static_cast<int>(word.size()), word.data());
      std::fclose(f);
    }
  }
  for (const std::string& row : errorRows(kit.screen))
    std::fprintf(stderr, "kivo: %s\n", row.c_str());
  if (!dumped) std::fprintf(stderr, "kivo: screen dump: %s\n", dumpError.c_str());
  for (const std::string* note : {&console.displayNote, &console.keyboardNote, &monitorNote}) {
    if (!note->empty()) std::fprintf(stderr, "kivo: %s\n", note->c_str());
  }
  for (const std::string& note : lineNotes) std::fprintf(stderr, "kivo: %s\n", note.c_str());
  return code;
}
