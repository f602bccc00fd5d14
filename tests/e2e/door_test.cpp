// The real kivo in a tree written by the real kivo-mkbbs: as a local call
// (headless, keys through KIVO_KEYS=fd:N, the screen through
// KIVO_SCREEN_DUMP) and as a call over a telnet socket line
// (KIVO_COM1=telnet-fd:N) with the test playing the caller.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "records/ra_records.h"

namespace kivo::e2e {
namespace {

const std::string kDashes(72, '-');
constexpr std::string_view kEnterLine = "Press Enter to return to the menu";
const std::string kErrorMark = "\xE2\x96\xA0 ERROR: ";  // 0xFE as the dump shows it

// The text of the door log's last event line before its closing dashes,
// without "> " and the time: how the call ended.
std::string lastEvent(const std::string& log) {
  const std::string closing = "\r\n" + kDashes + "\r\n";
  if (log.size() < closing.size() || log.substr(log.size() - closing.size()) != closing)
    return "(no closing dashes)";
  const std::string body = log.substr(0, log.size() - closing.size());
  const std::size_t start = body.rfind("\r\n");
  const std::string line = start == std::string::npos ? body : body.substr(start + 2);
  // "> HH:MM:SS  text"
  if (line.size() < 12 || line.compare(0, 2, "> ") != 0 || line.compare(10, 2, "  ") != 0)
    return "(not an event line: " + line + ")";
  return line.substr(12);
}

// One run of the door in the sample tree.
class DoorRun {
 public:
  explicit DoorRun(const std::vector<std::string>& mkbbsOptions = {})
      : bbs(makeSampleBbs(mkbbsOptions)) {
    spawn = headlessDoor(bbs);
    spawn.env["KIVO_SCREEN_DUMP"] = bbs.dir.path() + "/screen.txt";
    spawn.unset = {"DSZLOG",    "KIVO_COM1", "KIVO_COM2",          "KIVO_COM3",
                   "KIVO_COM4", "KIVO_KEYS", "KIVO_CALLER_CHARSET"};
  }

  // Starts the door with the local keys and, when asked, the caller's line.
  void start(bool withCaller) {
    spawn.env["KIVO_KEYS"] = "fd:" + std::to_string(kKeysFd);
    spawn.fds.emplace_back(kKeysFd, keys.childFd());
    withCaller_ = withCaller;
    if (withCaller) {
      spawn.env["KIVO_COM1"] = "telnet-fd:" + std::to_string(kLineFd);
      spawn.fds.emplace_back(kLineFd, caller.childFd());
    }
    exitInfoBefore = readFile(bbs.nodeFile("EXITINFO.BBS"));
    door.emplace(spawn);
    keys.closeChildEnd();
    caller.closeChildEnd();
  }
  // Starts the door with no keys at all and waits for its end.
  std::optional<int> runToEnd() {
    exitInfoBefore = readFile(bbs.nodeFile("EXITINFO.BBS"));
    door.emplace(spawn);
    return door->wait();
  }

  // The door's end; a caller's side is read meanwhile, since the door
  // drains its output before it ends.
  std::optional<int> end() { return withCaller_ ? waitReading(*door, caller) : door->wait(); }

  std::string screen() const { return readFile(bbs.dir.path() + "/screen.txt"); }
  std::string doorLog() const { return readFile(bbs.nodeFile("KIVO.LOG")); }
  std::string exitInfoNow() const { return readFile(bbs.nodeFile("EXITINFO.BBS")); }
  std::string describe() const {
    return "screen:\n" + screen() + "\nstderr:\n" + (door ? door->errors() : std::string());
  }

  SampleBbs bbs;
  Spawn spawn;
  LocalKeys keys;
  TelnetCaller caller;
  std::optional<ChildProcess> door;
  std::string exitInfoBefore;

 private:
  bool withCaller_ = false;
};

// ---------------------------------------------------------------------------
// The program's own options

TEST(DoorProgram, HelpListsTheOptionsAndSettings) {
  TempDir dir;
  for (const char* option : {"--help", "--version"}) {
    Spawn s;
    s.program = programPath("kivo");
    s.args = {option};
    s.cwd = dir.path();
    ChildProcess p(s);
    EXPECT_EQ(p.wait(), 0) << option;
    EXPECT_NE(p.output().find("KIVO - v1.33"), std::string::npos);
    if (std::string_view(option) == "--help") {
      for (const char* word : {"/C", "/D", "KIVO_COM1", "KIVO_DRIVE_A", "KIVO_DRIVE ", "KIVO_LOCAL",
                               "KIVO_KEYS", "KIVO_SCREEN_DUMP", "KIVO_SPEAKER",
                               "KIVO_CALLER_CHARSET", "RA ", "DSZLOG", "COMSPEC"}) {
        EXPECT_NE(p.output().find(word), std::string::npos) << word;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// A local call

// Every program answers --help and -h with its usage on standard output
// and exit code 0, and does nothing else: no editor, no shell, no file.
TEST(EveryProgram, HelpIsUsageAndNothingElse) {
  const std::string programs[] = {"kivo",         "kivocfg",   "kivo-transfer", "kivo-comspec",
                                  "kivo-mkbbs",   "kivo-view", "kivo-monitor",  "kivo-dropfile",
                                  "kivo-kitdemo", "kivo-guest"};
  for (const std::string& program : programs) {
    for (const char* option : {"--help", "-h"}) {
      SCOPED_TRACE(program + " " + option);
      TempDir dir;
      Spawn spawn;
      spawn.program = programPath(program);
      spawn.args = {option};
      spawn.cwd = dir.path();
      spawn.env["SHELL"] = "/bin/false";
      ChildProcess child(spawn);
      EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
      std::string out = child.output();
      for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_NE(out.find("usage"), std::string::npos) << child.output();
      EXPECT_NE(out.find(program), std::string::npos) << child.output();
      EXPECT_EQ(child.errors(), "");
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "it wrote into its directory";
    }
  }
}

// Every program answers --version with the project's version and exit
// code 0, and does nothing else.
TEST(EveryProgram, VersionIsTheProjectsVersion) {
  for (const char* program :
       {"kivo", "kivocfg", "kivo-transfer", "kivo-comspec", "kivo-mkbbs", "kivo-view",
        "kivo-monitor", "kivo-dropfile", "kivo-kitdemo", "kivo-guest"}) {
    SCOPED_TRACE(program);
    TempDir dir;
    Spawn spawn;
    spawn.program = programPath(program);
    spawn.args = {"--version"};
    spawn.cwd = dir.path();
    spawn.env["SHELL"] = "/bin/false";
    ChildProcess child(spawn);
    EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
    EXPECT_NE(child.output().find("1.33\n"), std::string::npos) << child.output();
    EXPECT_EQ(child.output().find('\n'), child.output().size() - 1) << "one line";
    EXPECT_EQ(child.errors(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(LocalCall, HelpStatisticsAndBackToTheBbs) {
  DoorRun run;
  run.start(false);
  // Help, Enter, statistics, Enter, the file areas (Enter ends their list,
  // or is no hot key at the menu), back to the BBS.
  for (std::string_view key : {"3", "\r", "4", "\r", "5", "\r", "6"}) {
    ASSERT_TRUE(run.keys.typeWhenWaiting(*run.door, key)) << key;
  }
  EXPECT_EQ(run.end(), 0) << run.describe();

  const std::string screen = run.screen();
  EXPECT_NE(screen.find(" KIVO - Quorlink v1.33"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" John Smith                      Springfield          B=0     S=100"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("KIVO v1.33"), std::string::npos);

  const std::string log = run.doorLog();
  EXPECT_EQ(log.substr(0, 81), "\r\n" + kDashes + "\r\n> On ");
  EXPECT_NE(log.find(" John Smith entered KIVO v1.33\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 74), kDashes + "\r\n");

  // EXITINFO.BBS is written back: the return time is set.
  ExitInfo before = exitInfoOf(run.exitInfoBefore);
  ExitInfo after = exitInfoOf(run.exitInfoNow());
  EXPECT_EQ(before.returnTime(), "");
  EXPECT_EQ(after.returnTime().length(), 5u);
  EXPECT_EQ(after.userName(), before.userName());
}

TEST(LocalCall, TheStatusRowShowsTheNewSecurityLevel) {
  DoorRun run;
  run.start(false);
  // Alt-S, the old level rubbed out, 250, then back to the BBS.
  for (std::string_view key : {"\x1bs", "\b\b\b250\r", "6"}) {
    ASSERT_TRUE(run.keys.typeWhenWaiting(*run.door, key)) << key;
  }
  EXPECT_EQ(run.door->wait(), 0) << run.describe();
  const std::string screen = run.screen();
  EXPECT_NE(screen.find(" John Smith                      Springfield          B=0     S=250"),
            std::string::npos)
      << screen;
  EXPECT_EQ(exitInfoOf(run.exitInfoNow()).securityLevel(), 250);
}

TEST(LocalCall, SysopReturnsTheCallerToTheBbs) {
  DoorRun run;
  run.start(false);
  ASSERT_TRUE(run.keys.typeWhenWaiting(*run.door, "\x1br"));  // Alt-R
  EXPECT_EQ(run.end(), 0) << run.describe();
  EXPECT_EQ(exitInfoOf(run.exitInfoNow()).returnTime().length(), 5u);
}

// ---------------------------------------------------------------------------
// Start-up failures: message, exit code, EXITINFO.BBS untouched

struct StartFailure {
  const char* name;
  std::function<void(DoorRun&)> arrange;
  std::string message;
  int code;
  bool logged;  // the message also goes to the door log
};

TEST(LocalCall, EveryStartUpFailure) {
  auto removeFile = [](const std::string& p) { std::remove(p.c_str()); };
  auto transferConfig = [](DoorRun& r) -> std::string { return r.bbs.nodeFile("BIMODEM.CFG"); };
  const StartFailure cases[] = {
      {"RA missing",
       [](DoorRun& r) {
         r.spawn.unset.push_back("RA");
         r.spawn.env.erase("RA");
       },
       "RA environment variable not found", 0, false},
      {"CONFIG.RA missing", [&](DoorRun& r) { removeFile(r.bbs.path("RA/CONFIG.RA")); },
       "C:\\RA\\CONFIG.RA not found", 0, false},
      {"kivo.cfg missing", [&](DoorRun& r) { removeFile(r.bbs.nodeFile("KIVO.CFG")); },
       "Configfile kivo.cfg not found, run KIVOCFG.EXE", 0, false},
      {"kivo.cfg of 493 bytes",
       [](DoorRun& r) {
         writeFile(r.bbs.nodeFile("KIVO.CFG"), readFile(r.bbs.nodeFile("KIVO.CFG")).substr(0, 493));
       },
       "problems reading configfile kivo.cfg, please re-install KIVO", 0, false},
      {"EXITINFO.BBS missing", [&](DoorRun& r) { removeFile(r.bbs.nodeFile("EXITINFO.BBS")); },
       "Could not open exitinfo.bbs", 1, false},
      {"EXITINFO.BBS short",
       [](DoorRun& r) {
         writeFile(r.bbs.nodeFile("EXITINFO.BBS"),
                   readFile(r.bbs.nodeFile("EXITINFO.BBS")).substr(0, 1000));
       },
       "Could not read exitinfo.bbs", 1, false},
      {"DORINFO1.DEF missing", [&](DoorRun& r) { removeFile(r.bbs.nodeFile("DORINFO1.DEF")); },
       "DorInfo1.Def not found", 0, true},
      {"port line",
       [](DoorRun& r) { writeFile(r.bbs.nodeFile("DORINFO1.DEF"), "A\r\nB\r\nC\r\ncom1\r\n"); },
       "Invalid fossil port number (only 1-4 allowed)", 0, true},
      {"transfer program missing",
       [&](DoorRun& r) { removeFile(r.bbs.path("RA/PROTOCOL/BIMODEM.COM")); },
       "C:\\RA\\PROTOCOL\\BIMODEM.COM not found !", 0, true},
      {"transfer configuration missing", [&](DoorRun& r) { removeFile(transferConfig(r)); },
       "C:\\RA\\NODE1\\BIMODEM.CFG not found !", 0, true},
      {"transfer configuration short",
       [&](DoorRun& r) { writeFile(transferConfig(r), std::string(100, '\0')); },
       "cannot read bimodem.cfg file", 0, true},
      {"FILES.RA missing", [&](DoorRun& r) { removeFile(r.bbs.path("RA/FILES.RA")); },
       "Unable to find FILES.RA", 0, true},
      {"path list in a missing directory",
       [&](DoorRun& r) {
         std::string cfg = readFile(transferConfig(r));
         std::string name = "C:\\NOPE\\BIMPATH.LST";
         name.resize(80, '\0');
         cfg.replace(41, 80, name);
         writeFile(transferConfig(r), cfg);
       },
       "Cannot (re)write C:\\NOPE\\BIMPATH.LST", 0, true},
      {"/D without DSZLOG", [](DoorRun& r) { r.spawn.args = {"/D"}; },
       "Cannot find DSZLOG environment variable", 0, true},
      {"door log in a missing directory",
       [](DoorRun& r) {
         std::string cfg = readFile(r.bbs.nodeFile("KIVO.CFG"));
         std::string name = "C:\\NOPE\\KIVO.LOG";
         cfg[395] = static_cast<char>(name.size());
         cfg.replace(396, name.size(), name);
         writeFile(r.bbs.nodeFile("KIVO.CFG"), cfg);
       },
       "Problem writing logfile C:\\NOPE\\KIVO.LOG", 0, false},
      {"no line behind the port",
       [](DoorRun& r) {
         std::string e = readFile(r.bbs.nodeFile("EXITINFO.BBS"));
         e[0] = '\x60';  // 2400 bits per second
         e[1] = '\x09';
         writeFile(r.bbs.nodeFile("EXITINFO.BBS"), e);
         writeFile(r.bbs.nodeFile("DORINFO1.DEF"), "A\r\nB\r\nC\r\nCOM2\r\n");
         r.spawn.env["KIVO_COM2"] = "serial:/nonexistent/tty";
       },
       "\xE2\x96\xA0 Fossil driver not found or not compatible", 0, false},
  };
  for (const StartFailure& c : cases) {
    SCOPED_TRACE(c.name);
    DoorRun run;
    c.arrange(run);
    std::optional<int> code = run.runToEnd();
    EXPECT_EQ(code, c.code) << run.describe();
    const std::string shown =
        c.message.rfind("\xE2\x96\xA0", 0) == 0 ? c.message : kErrorMark + c.message;
    EXPECT_NE(run.screen().find(shown), std::string::npos) << run.describe();
    EXPECT_EQ(run.exitInfoNow(), run.exitInfoBefore);
    if (c.logged) {
      EXPECT_NE(run.doorLog().find("\xFE ERROR: " + c.message + "\r\n"), std::string::npos)
          << run.doorLog();
    }
    // The sysop reads why, once the terminal is back.
    EXPECT_NE(run.door->errors().find(shown), std::string::npos) << run.door->errors();
  }
}

TEST(LocalCall, AConfigurationFileOf600BytesIsRead) {
  DoorRun run;
  writeFile(run.bbs.nodeFile("KIVO.CFG"),
            readFile(run.bbs.nodeFile("KIVO.CFG")) + std::string(106, '\x41'));
  run.start(false);
  ASSERT_TRUE(run.keys.typeWhenWaiting(*run.door, "6"));
  EXPECT_EQ(run.end(), 0) << run.describe();
  EXPECT_NE(run.screen().find("KIVO v1.33"), std::string::npos);
}

TEST(LocalCall, ConfigurationBesideTheProgramWhateverItIsCalled) {
  // The door copied to a directory of its own under a name that is not
  // eight characters long, with kivo.cfg beside it and none in the node.
  DoorRun run;
  TempDir programDir;
  const std::string program = programDir.path() + "/door";
  writeFile(program, readFile(programPath("kivo")));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  writeFile(programDir.path() + "/kivo.cfg", readFile(run.bbs.nodeFile("KIVO.CFG")));
  std::remove(run.bbs.nodeFile("KIVO.CFG").c_str());
  run.spawn.program = program;
  run.start(false);
  ASSERT_TRUE(run.keys.typeWhenWaiting(*run.door, "6"));
  EXPECT_EQ(run.end(), 0) << run.describe();
  EXPECT_NE(run.screen().find("KIVO v1.33"), std::string::npos) << run.describe();
  EXPECT_EQ(run.screen().find("Configfile"), std::string::npos) << run.describe();
}

// ---------------------------------------------------------------------------
// A call over a telnet line

class TelnetCall : public ::testing::Test {
 protected:
  DoorRun run{{"--speed", "38400"}};
  void SetUp() override {
    run.start(true);
    ASSERT_TRUE(run.caller.waitFor(kMenuEnd)) << run.caller.received() << run.describe();
  }
  // Sends a key and waits for the text that answers it.
  std::size_t press(std::string_view key, std::string_view answer) {
    std::size_t from = run.caller.received().size();
    run.caller.send(key);
    std::optional<std::size_t> at = run.caller.waitFor(answer, from);
    EXPECT_TRUE(at) << "after " << key << ":\n" << run.caller.received().substr(from);
    return at.value_or(from);
  }
};

TEST_F(TelnetCall, TheCallerSeesTheMenuHelpAndStatistics) {
  const std::string seen = plainText(run.caller.received());
  EXPECT_NE(seen.find("Hello John, you have 60 minutes left"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("KIVO - Quorlink"), std::string::npos);  // the local screen only

  std::size_t at = press("3", "KIVO help");
  at = run.caller.waitFor(kEnterLine, at).value_or(at);
  press("\r", kMenuEnd);

  at = press("4", "Statistics");
  ASSERT_TRUE(run.caller.waitFor(kEnterLine, at));
  std::string stats = plainText(run.caller.received().substr(at));
  EXPECT_NE(stats.find("John Smith"), std::string::npos) << stats;
  EXPECT_NE(stats.find("Springfield"), std::string::npos) << stats;
  press("\r", kMenuEnd);

  // The file-area list, its Enter prompt, the menu again.
  at = press("5", "You have access to the following file areas:");
  std::size_t end = run.caller.waitFor("Press [Enter] to continue: ", at).value_or(at);
  std::string areas = plainText(run.caller.received().substr(at, end - at));
  EXPECT_NE(areas.find("File Area 1 :  General"), std::string::npos) << areas;
  press("\r", kMenuEnd);

  // An empty file request goes back to the menu.
  press("2", "Enter the name(s) of the file(s) that you want to download");
  press("\r", kMenuEnd);

  // A lower-case key that is no hot key shows the menu again.
  press("x", kMenuEnd);
}

// A 20 KB sub-negotiation full of "6" (the key back to the BBS) holds no
// key: the door stays at the menu and takes the caller's next key.
TEST_F(TelnetCall, ALongSubNegotiationIsNoKey) {
  run.caller.sendRaw("\xFF\xFA\x18" + std::string(20 * 1024, '6') + "\xFF\xF0");
  std::size_t at = press("3", "KIVO help");
  run.caller.waitFor(kEnterLine, at);
  press("\r", kMenuEnd);
  press("6", "KIVO v1.33 ");
  EXPECT_EQ(run.end(), 0) << run.describe();
}

// What a modern terminal sends at the menu: Delete, a cursor report, its
// Device Attributes, Ctrl-F5 as xterm sends it, a bracketed paste of "5",
// one sequence cut across two reads. None of it is a key: the door says
// nothing until the caller's own key.
TEST_F(TelnetCall, EscapeSequencesAtTheMenuAreNoKeys) {
  run.caller.pump(500);  // the end of the menu's display
  const std::size_t from = run.caller.received().size();
  run.caller.send("\x1b[3~\x1b[5;3R\x1b[?1;2c\x1b[15;5H\x1b[200~5\x1b[201~\x1b[1");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run.caller.send(";5A");
  run.caller.pump(700);
  EXPECT_EQ(run.caller.received().substr(from), "");
  std::size_t at = press("3", "KIVO help");
  run.caller.waitFor(kEnterLine, at);
  press("\r", kMenuEnd);
  press("6", "KIVO v1.33 ");
  EXPECT_EQ(run.end(), 0) << run.describe();
}

TEST_F(TelnetCall, BackToTheBbsWithLogLinesAndTheRecord) {
  press("6", "KIVO v1.33 ");
  EXPECT_EQ(run.end(), 0) << run.describe();
  const std::string log = run.doorLog();
  EXPECT_NE(log.find(" John Smith entered KIVO v1.33\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 74), kDashes + "\r\n");
  ExitInfo before = exitInfoOf(run.exitInfoBefore);
  ExitInfo after = exitInfoOf(run.exitInfoNow());
  EXPECT_EQ(after.returnTime().length(), 5u);
  EXPECT_EQ(after.baudRate(), 38400);
  EXPECT_LE(after.timeLeft(), before.timeLeft());
  // Nothing but the time fields and the return time changed.
  std::string b = run.exitInfoBefore, a = run.exitInfoNow();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    bool timeField = (i >= 435 && i < 437) || (i >= 387 && i < 389) || (i >= 453 && i < 459);
    if (!timeField) {
      ASSERT_EQ(a[i], b[i]) << "offset " << i;
    }
  }
}

TEST_F(TelnetCall, TheTransferKeyRunsTheTransferAndLeaves) {
  press("1", "Start bimodem on your site now...");
  ASSERT_TRUE(run.caller.waitFor("KIVO v1.33 ", 0, std::chrono::seconds(20)));
  EXPECT_EQ(run.end(), 0) << run.describe();
  const std::string log = run.doorLog();
  EXPECT_EQ(log.substr(log.size() - 74), kDashes + "\r\n");
  EXPECT_EQ(exitInfoOf(run.exitInfoNow()).returnTime().length(), 5u);
}

TEST_F(TelnetCall, CarrierLossAtTheMenuEndsTheCall) {
  run.caller.hangUp();
  EXPECT_EQ(run.end(), 0) << run.describe();
  EXPECT_EQ(exitInfoOf(run.exitInfoNow()).returnTime().length(), 5u);
  EXPECT_EQ(lastEvent(run.doorLog()), "Carrier lost, call ended");
}

TEST_F(TelnetCall, SysopHangsUp) {
  ASSERT_TRUE(run.keys.typeWhenWaiting(*run.door, "\x1bh"));  // Alt-H
  EXPECT_TRUE(run.caller.waitForHangUp());
  EXPECT_EQ(run.end(), 0) << run.describe();
  EXPECT_EQ(exitInfoOf(run.exitInfoNow()).returnTime().length(), 5u);
  EXPECT_EQ(lastEvent(run.doorLog()), "Sysop hung up the caller (Alt-H)");
}

TEST_F(TelnetCall, SysopReturnsTheCallerToTheBbs) {
  ASSERT_TRUE(run.keys.typeWhenWaiting(*run.door, "\x1br"));  // Alt-R
  EXPECT_EQ(run.end(), 0) << run.describe();
  EXPECT_EQ(exitInfoOf(run.exitInfoNow()).returnTime().length(), 5u);
  EXPECT_EQ(lastEvent(run.doorLog()), "Sysop returned the caller to the BBS (Alt-R)");
}

TEST_F(TelnetCall, SysopLocksTheCallerOut) {
  ASSERT_TRUE(run.keys.typeWhenWaiting(*run.door, "\x1bl"));  // Alt-L
  EXPECT_TRUE(run.caller.waitForHangUp());
  EXPECT_EQ(run.end(), 0) << run.describe();
  EXPECT_EQ(exitInfoOf(run.exitInfoNow()).securityLevel(), 0);
  EXPECT_EQ(lastEvent(run.doorLog()), "Sysop locked the caller out (Alt-L)");
}

// tcp-listen: headless, the door says on standard error where it waits
// (port 0: the one the system chose), then takes the caller who connects.
TEST(ListeningDoor, SaysWhereItWaitsThenTakesTheCaller) {
  DoorRun run({"--speed", "38400"});
  run.spawn.env["KIVO_COM1"] = "tcp-listen:127.0.0.1:0";
  run.door.emplace(run.spawn);
  const int port = portTheDoorWaitsOn(*run.door);
  const std::string errors = run.door->errors();
  ASSERT_GT(port, 0) << errors;

  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval limit{20, 0};  // every read below is bounded
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string seen;
  char buf[4096];
  while (seen.find(kMenuEnd) == std::string::npos) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(seen.find(kMenuEnd), std::string::npos) << seen;
  ::send(s, "6", 1, MSG_NOSIGNAL);
  while (::recv(s, buf, sizeof buf, 0) > 0) {
  }
  ::close(s);
  EXPECT_EQ(run.door->wait(), 0) << run.describe();
  // Said once; the window no longer shows it once the caller is there.
  EXPECT_EQ(errors.find("Waiting"), run.door->errors().rfind("Waiting"));
  EXPECT_EQ(run.screen().find("Waiting for a caller"), std::string::npos) << run.screen();
}

// The ways out that wait for the clock: the inactivity drop (a time-out of
// 1 second: the warning at once, the drop 15 seconds later) and the time
// limit (no minutes left: the end at the next minute). The door's clock
// runs ten times as fast (e2e_support.h's fastClock).
struct ClockWayOut {
  const char* name;
  std::vector<std::string> options;
  std::string callerText;
  std::string event;
  int startSecond;  // of a minute, on the door's clock
};
void PrintTo(const ClockWayOut& w, std::ostream* os) { *os << w.name; }

class ClockEndsTheCall : public ::testing::TestWithParam<ClockWayOut> {};

TEST_P(ClockEndsTheCall, TheCallerIsToldAndTheLogSaysWhy) {
  std::vector<std::string> options{"--speed", "38400"};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  DoorRun run(options);
  ASSERT_TRUE(fastClock(run.spawn, 10, GetParam().startSecond));
  run.start(true);
  ASSERT_TRUE(run.caller.waitFor(GetParam().callerText, 0, std::chrono::seconds(20)))
      << run.caller.received() << run.describe();
  EXPECT_TRUE(run.caller.waitForHangUp(std::chrono::seconds(30)));
  EXPECT_EQ(run.end(), 0) << run.describe();
  EXPECT_EQ(lastEvent(run.doorLog()), GetParam().event) << run.doorLog();
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, ClockEndsTheCall,
    ::testing::Values(ClockWayOut{"Inactivity",
                                  {"--inactivity", "1"},
                                  "Inactivity timeout - disconnecting...",
                                  "Inactivity timeout, caller disconnected",
                                  1},
                      ClockWayOut{"TimeUp",
                                  {"--minutes", "0"},
                                  "Sorry, daily time limit exeeded, call back tomorrow!",
                                  "Time limit reached, caller disconnected",
                                  40}),
    [](const ::testing::TestParamInfo<ClockWayOut>& testInfo) {
      return std::string(testInfo.param.name);
    });

}  // namespace
}  // namespace kivo::e2e
