// kivo-monitor: watches and joins a running door from the sysop's terminal.
//
//   kivo-monitor NODE_DIR_OR_SOCKET
//   kivo-monitor --list DIR
//
// Attached, it shows the door's local screen live (the display of the
// door's own console) and types what the sysop types on the door's local
// keyboard: the Alt keys are the sysop keys. Ctrl-] detaches and leaves the
// call running. KIVO_LOCAL, KIVO_KEYS and KIVO_SCREEN_DUMP work as in the
// door (the dump is of the door's screen as last seen).
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/local_console.h"
#include "platform/monitor/monitor_client.h"
#include "platform/monitor/monitor_protocol.h"
#include "platform/outside_text.h"
#include "platform/program_end.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/sysop_console.h"
#include "platform/tty_session.h"
#include "platform/version.h"

namespace {

using namespace kivo;

constexpr const char* kUsage =
    "kivo-monitor: watch and join a running KIVO door.\n"
    "\n"
    "Usage: kivo-monitor NODE_DIR_OR_SOCKET\n"
    "       kivo-monitor --list DIR\n"
    "\n"
    "Attaches to the door of a node (its directory, where the door keeps\n"
    "kivo.mon, or the socket named by the door's KIVO_MONITOR): shows the\n"
    "door's local screen live and types your keys on its local keyboard, so\n"
    "the sysop keys work as at the door's console: Alt-C chat, Alt-H hang up,\n"
    "Alt-R back to the BBS, Alt-S security level, Alt-L lock out, Alt-N sysop\n"
    "next. Alt-J (the shell) is only for the door's own console.\n"
    "Ctrl-] detaches; the call goes on.\n"
    "\n"
    "--list DIR  the live nodes under a BBS tree: node, caller, minutes left, doing\n"
    "            and socket\n"
    "--help      this text\n"
    "\n"
    "Only the door's own user and root may attach. KIVO_LOCAL, KIVO_KEYS and\n"
    "KIVO_SCREEN_DUMP work as for the door.\n"
    "\n"
    "Exit codes: 0 detached or the door ended, 1 no door to attach to or the\n"
    "connection failed, 2 bad arguments.\n";

constexpr std::uint8_t kDetachKey = 0x1D;  // Ctrl-]
constexpr int kNoticeMs = 5000;
constexpr int kPatienceMs = 500;  // before the waiting screen

// Converts each CP437 byte to one code point: 0x82 becomes U+00E9, two bytes in UTF-8. Results
// below 0x20 become spaces, so a name cannot send control characters to the terminal.
std::string toUtf8(const std::string& cp437) {
  std::string out;
  for (char ch : cp437) {
    char32_t c = cp437ToUnicode(static_cast<std::uint8_t>(ch));
    if (c < 0x20) c = U' ';
    appendUtf8(out, c);
  }
  return out;
}

int listNodes(const std::string& dir) {
  struct Row {
    monitor::DoorHello hello;
    std::string path;
  };
  std::vector<Row> rows;
  for (const std::string& path : findSockets(dir)) {
    std::string error;
    if (auto hello = askDoorHello(path, std::chrono::seconds(1), &error))
      rows.push_back({*hello, path});
  }
  if (rows.empty()) {
    std::printf("No live nodes under %s\n", dir.c_str());
    return 0;
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.hello.node != b.hello.node ? a.hello.node < b.hello.node : a.path < b.path;
  });
  std::printf("%-5s %-35s %-12s %-28s %s\n", "Node", "Caller", "Minutes left", "Doing", "Socket");
  for (const Row& r : rows) {
    std::string caller = toUtf8(cleanOutsideText(r.hello.caller));   // from EXITINFO.BBS
    std::string doing = toUtf8(cleanOutsideText(r.hello.activity));  // holds a caller's name
    if (doing.empty()) doing = "-";
    std::printf("%-5u %-35s %-12d %-28s %s\n", static_cast<unsigned>(r.hello.node), caller.c_str(),
                static_cast<int>(r.hello.minutesLeft), doing.c_str(), r.path.c_str());
  }
  return 0;
}

// The last row of the door's screen that the terminal shows: row 25, or
// in a smaller terminal the row above the display's clipping note.
int lastShownRow() {
  // Without a terminal session or a usable size the whole screen is assumed to be visible.
  auto session = TtySession::current();
  winsize ws{};
  if (!session || ioctl(session->fd(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0)
    return Screen::kRows;
  if (ws.ws_row >= Screen::kRows && ws.ws_col >= Screen::kColumns) return Screen::kRows;
  // One row is given up to the clipping note: 20 rows give 19, and 25 rows that are too narrow
  // give 24. With more than 25 rows but too few columns the answer is 25, and a single row still
  // gives 1.
  int rows = ws.ws_row > Screen::kRows ? Screen::kRows : ws.ws_row - 1;
  return rows < 1 ? 1 : rows;
}

// The notice on the bottom row, over the door's screen for a few seconds.
void overlayNotice(Screen& screen, const std::string& text) {
  std::string row = " " + text;
  // Pads or cuts the text to exactly one row, so the loop below can index every column and no old
  // characters remain beside the notice.
  row.resize(Screen::kColumns, ' ');
  int at = lastShownRow();
  for (int c = 1; c <= Screen::kColumns; ++c)
    screen.setCell(c, at,
                   Cell{static_cast<std::uint8_t>(row[static_cast<std::size_t>(c - 1)]), 0x70});
}

// What the sysop sees until the door answers.
Screen waitingScreen(const std::string& path) {
  Screen s;
  auto line = [&](int row, const std::string& text) {
    s.gotoXY(2, row);
    // Starting in column 2, the cut text ends one column before the right edge, so a long socket
    // path cannot wrap onto the next row.
    for (char c : text.substr(0, Screen::kColumns - 2)) s.putChar(static_cast<std::uint8_t>(c));
  };
  line(2, "Waiting for the door on " + path);
  line(3, "(it answers between its own steps: not while a transfer or the shell runs)");
  line(5, "Ctrl-] gives up.");
  s.gotoXY(2, 6);
  return s;
}

// Sends everything or returns false. A send may take only part of the bytes, so done marks where
// the next one continues.
bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end the
    // program before the terminal is restored.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The socket's buffer is full. Waits up to a second for room and tries again, with no limit
      // on the number of rounds.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        continue;
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The exit status and the closing line for the sysop. main prints the message to standard output
// for code 0, otherwise to standard error.
struct Outcome {
  int code = 0;
  std::string message;
};

Outcome attach(const std::string& path, std::vector<std::string>& notes) {
  std::string error;
  int fd = connectMonitor(path, &error);
  if (fd < 0) return {1, error};
  if (!sendAll(fd, monitor::encodeMonitorHello())) {
    ::close(fd);
    return {1, path + ": the door closed the connection"};
  }

  Clock& clock = systemClock();
  LocalConsole console = openLocalConsole(LineUse{}, clock);
  for (std::string& note : console.notes()) notes.push_back(std::move(note));
  const LocalSettings& settings = console.settings;
  std::unique_ptr<Display>& display = console.display;
  std::unique_ptr<Keyboard>& keyboard = console.keyboard;

  monitor::DoorView view;
  std::string notice;
  std::int64_t noticeUntil = 0;
  bool greeted = false;
  const std::int64_t attachedAt = clock.monotonicMs();
  Outcome outcome;
  bool running = true;
  auto say = [&](std::string text) {
    notice = std::move(text);
    noticeUntil = clock.monotonicMs() + kNoticeMs;
  };
  while (running) {
    pollfd p[2] = {{fd, POLLIN, 0}, {keyboard->pollFd(), POLLIN, 0}};
    ::poll(p, p[1].fd >= 0 ? 2 : 1, 250);

    // The door's frames.
    for (;;) {
      std::uint8_t buf[8192];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        std::string node = view.hello() ? " on node " + std::to_string(view.hello()->node) : "";
        outcome = {0, "the door" + node + " ended"};
        running = false;
        break;
      }
      if (view.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n))) ==
          monitor::DoorView::Result::Fault) {
        outcome = {1, path + ": " + view.fault()};
        running = false;
        break;
      }
    }
    if (!greeted && view.hello()) {
      greeted = true;
      const monitor::DoorHello& h = *view.hello();
      std::string who = h.caller.empty() ? std::string("no caller yet") : h.caller;
      say("Node " + std::to_string(h.node) + ": " + who + ", " + std::to_string(h.minutesLeft) +
          " minutes left.  Ctrl-] detaches.");
    }
    for (int bells = view.takeBells(); bells > 0; --bells) display->beep();

    // The sysop's keys.
    std::vector<std::uint8_t> keys;
    while (running && keyboard->keyWaiting()) {
      std::uint8_t k = keyboard->readKey();
      if (k == 0) {
        std::uint8_t code = keyboard->readKey();
        if (code == scan::AltJ) {
          say("Alt-J (the shell) is only for the door's own console.");
          continue;
        }
        keys.push_back(0);
        keys.push_back(code);
        continue;
      }
      if (k == kDetachKey) {
        if (view.hello())
          outcome = {
              0, "detached from node " + std::to_string(view.hello()->node) + "; the call goes on"};
        else
          outcome = {0, "gave up waiting for the door on " + path};
        running = false;
        break;
      }
      keys.push_back(k);
    }
    if (!keys.empty()) {
      if (notice.find("Ctrl-]") != std::string::npos) noticeUntil = 0;
      if (!sendAll(fd, monitor::encodeKeys(keys))) {
        outcome = {0, "the door closed the connection"};
        running = false;
      }
    }

    if (view.hasScreen()) {
      Screen shown = view.screen();
      if (clock.monotonicMs() < noticeUntil) overlayNotice(shown, notice);
      display->refresh(shown);
    } else if (clock.monotonicMs() - attachedAt >= kPatienceMs) {
      // The door answers between its own steps; while it runs a transfer
      // program or the shell it does not, and the sysop should know why.
      display->refresh(waitingScreen(path));
    }
  }
  ::close(fd);
  std::string dumpError;
  if (!writeScreenDumpIfAsked(view.screen(), settings, &dumpError))
    notes.push_back("KIVO_SCREEN_DUMP: " + dumpError);
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  setUpSignals({});
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("kivo-monitor %s\n", KIVO_VERSION);
    return 0;
  }
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--list") return listNodes(std::string(args[1]));
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fputs("usage: kivo-monitor NODE_DIR_OR_SOCKET | kivo-monitor --list DIR\n", stderr);
    return 2;
  }
  std::vector<std::string> notes;
  Outcome outcome;
  try {
    outcome = attach(monitorSocketOf(std::string(args[0])), notes);
  } catch (const ProgramEnd& end) {
    outcome.code = end.code;
  }
  // The display is gone and the terminal restored: plain stderr again.
  for (const std::string& n : notes) std::fprintf(stderr, "kivo-monitor: %s\n", n.c_str());
  if (!outcome.message.empty())
    std::fprintf(outcome.code == 0 ? stdout : stderr, "kivo-monitor: %s\n",
                 outcome.message.c_str());
  return outcome.code;
}
