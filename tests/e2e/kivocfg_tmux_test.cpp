// kivocfg on a real terminal: tmux runs it in an 80 x 25 window, keys go in
// with send-keys, the screen comes back with capture-pane, and the saved
// kivo.cfg is read byte by byte; then the real door runs on what was saved.
//
// Skipped when tmux is not installed. A private tmux server (its own socket
// name) keeps the test away from any session of the person running it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "records/door_config.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a shell command and returns its standard output.
std::string capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status != nullptr) *status = st;
  return out;
}

bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

class Tmux {
 public:
  Tmux() : socket_("kivocfg-e2e-" + std::to_string(::getpid())) {}
  ~Tmux() { run("kill-server 2>/dev/null"); }

  std::string run(const std::string& args, int* status = nullptr) {
    return capture("tmux -L " + socket_ + " -f /dev/null " + args, status);
  }
  bool start(const fs::path& dir, const std::string& command) {
    int st = 0;
    run("new-session -d -s cfg -x 80 -y 25 -c " + quoted(dir.string()) + " " + quoted(command),
        &st);
    if (st != 0) return false;
    run("set-option -t cfg remain-on-exit on");
    return true;
  }
  std::string screen() { return run("capture-pane -p -t cfg"); }
  void keys(const std::string& args) { run("send-keys -t cfg " + args); }
  void literal(const std::string& text) { run("send-keys -t cfg -l " + quoted(text)); }
  bool dead() { return run("display-message -p -t cfg '#{pane_dead}'").rfind("1", 0) == 0; }
  int exitStatus() {
    return std::atoi(run("display-message -p -t cfg '#{pane_dead_status}'").c_str());
  }

  // Polls the pane until `pred` holds or about five seconds have passed.
  template <typename Pred>
  bool waitFor(Pred pred) {
    for (int i = 0; i < 250; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
  }
  bool waitForText(const std::string& text) {
    return waitFor([&] { return screen().find(text) != std::string::npos; });
  }

 private:
  std::string socket_;
};

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(KivocfgOnATerminal, EditsFieldsAndSavesKivoCfg) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  const char* bin = std::getenv("KIVO_BINARY_DIR");
  fs::path program = fs::path(bin != nullptr ? bin : KIVO_BINARY_DIR) / "kivocfg";
  ASSERT_TRUE(fs::exists(program)) << program;

  char pattern[] = "/tmp/kivocfg-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path dir = pattern;
  struct RemoveDir {
    fs::path dir;
    ~RemoveDir() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removeDir{dir};
  fs::create_directories(dir / "c" / "ra" / "textfiles");
  std::ofstream(dir / "c" / "ra" / "textfiles" / "menu.ans") << "menu";

  Tmux tmux;
  std::string command =
      "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color KIVO_SPEAKER=none KIVO_DRIVE_C=" +
      (dir / "c").string() + " " + program.string();
  ASSERT_TRUE(tmux.start(dir, command));
  ASSERT_TRUE(tmux.waitForText("Press F10 to quit")) << tmux.screen();

  std::vector<std::string> form = lines(tmux.screen());
  ASSERT_GE(form.size(), 25u);
  EXPECT_NE(form[0].find("KIVO SETUP"), std::string::npos) << form[0];
  EXPECT_EQ(form[0].rfind("\u2554", 0), 0u) << form[0];  // the frame's corner
  EXPECT_NE(form[1].find("Path and name to your bimodem.com file:"), std::string::npos);
  EXPECT_NE(form[2].find("C:\\RA\\PROTOCOL\\BIMODEM.COM"), std::string::npos);
  EXPECT_NE(form[15].find("The Kivo Menu Interface Hotkeys"), std::string::npos);
  EXPECT_NE(form[22].find("Return to bbs hotkey        :"), std::string::npos);
  // The file being edited, with its full path, and the keys.
  EXPECT_NE(form[23].find("File: " + (fs::canonical(dir) / "kivo.cfg").string()), std::string::npos)
      << form[23];
  EXPECT_NE(form[24].find("Enter edits  Up/Down  Alt-D empties"), std::string::npos) << form[24];

  // Field 3: emptied with Alt-D, typed in lower case; the ".ANS" file exists.
  tmux.keys("Down Down Enter M-d");
  tmux.literal("c:\\ra\\textfiles\\menu.asc");
  tmux.keys("Enter");
  ASSERT_TRUE(tmux.waitForText("C:\\RA\\TEXTFILES\\MENU.A*")) << tmux.screen();
  // Field 13 through the extension rule, field 14 to N, hot key 20 to Q.
  tmux.keys("Up Up Up Up Up Up Up Up Up Up");  // 3 -> 13 the long way round
  tmux.keys("Enter M-d");
  tmux.literal("arj");
  tmux.keys("Enter Down Enter n Down Down Down Down Down Down Enter q Enter");
  ASSERT_TRUE(tmux.waitFor([&] {
    std::vector<std::string> l = lines(tmux.screen());
    return l.size() > 22 && l[20].find(".ARJ") != std::string::npos &&
           l[22].find(": Q") != std::string::npos;
  })) << tmux.screen();
  // Field 7 through the pick list: End and Enter choose White.
  tmux.keys("Down Down Down Down Down Down Down");  // 20 -> 7
  tmux.keys("Enter");
  // The list opens on the value as it is (10, light green).
  ASSERT_TRUE(tmux.waitForText("10. Light Green")) << tmux.screen();
  tmux.keys("End Enter");
  tmux.keys("F10");
  ASSERT_TRUE(tmux.waitForText("Save configuration?")) << tmux.screen();
  tmux.keys("y");

  ASSERT_TRUE(tmux.waitFor([&] { return tmux.dead(); })) << tmux.screen();
  EXPECT_EQ(tmux.exitStatus(), 0);

  std::ifstream in(dir / "kivo.cfg", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  DoorConfig expected = defaultDoorConfig();
  expected.setMenuFile("C:\\RA\\TEXTFILES\\MENU.A*");
  expected.setDefaultExtension(".ARJ");
  expected.setHangUpAfterTransfer(false);
  expected.setHotKey(MenuFunction::ReturnToBbs, 'Q');
  expected.setPrimaryColour(15);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(expected.bytes.begin(), expected.bytes.end()));
}

// Every path field set to a lower-case host path in kivocfg keeps its case,
// and the door then uses those files: the transfer program and its
// configuration (the start-up stops without them), the menu, help and
// statistics files the caller sees, and the log. Opening and leaving the
// colour and counter pick lists keeps their values.
TEST(KivocfgOnATerminal, HostPathsKeepTheirCaseAndTheDoorUsesThem) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  e2e::SampleBbs bbs = e2e::makeSampleBbs({"--speed", "38400"});
  ASSERT_FALSE(bbs.node.empty());
  const std::string host = fs::canonical(bbs.dir.path()).string() + "/host";
  for (const char* d : {"/prog", "/text", "/logs"}) fs::create_directories(host + d);
  e2e::writeFile(host + "/prog/bimodem.com", e2e::readFile(bbs.path("RA/PROTOCOL/BIMODEM.COM")));
  fs::permissions(host + "/prog/bimodem.com", fs::perms::owner_all);
  e2e::writeFile(host + "/prog/bimodem.cfg", e2e::readFile(bbs.nodeFile("BIMODEM.CFG")));
  for (const char* ext : {".ans", ".asc", ".avt"}) {
    e2e::writeFile(host + "/text/menu" + std::string(ext), "HOST MENU TEXT [1-6]\r\n");
    e2e::writeFile(host + "/text/help" + std::string(ext), "HOST HELP TEXT\r\n");
    e2e::writeFile(host + "/text/stats" + std::string(ext), "HOST STATS TEXT\r\n");
  }
  const std::string cfgPath = bbs.nodeFile("KIVO.CFG");
  DoorConfig before;
  const std::string oldBytes = e2e::readFile(cfgPath);
  ASSERT_EQ(oldBytes.size(), DoorConfig::kSize);
  for (std::size_t i = 0; i < DoorConfig::kSize; ++i)
    before.bytes[i] = static_cast<std::uint8_t>(oldBytes[i]);

  std::string command = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color KIVO_SPEAKER=none";
  for (const auto& [name, value] : bbs.env) command += " " + name + "=" + quoted(value);
  command += " " + e2e::programPath("kivocfg");
  Tmux tmux;
  ASSERT_TRUE(tmux.start(bbs.node, command));
  ASSERT_TRUE(tmux.waitForText("Press F10 to quit")) << tmux.screen();
  const std::vector<std::string> typed = {
      host + "/prog/bimodem.com", host + "/prog/bimodem.cfg", host + "/text/menu.asc",
      host + "/text/help.asc",    host + "/text/stats.asc",   host + "/logs/kivo.log",
  };
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (i > 0) tmux.keys("Down");
    tmux.keys("Enter M-d");
    tmux.literal(typed[i]);
    tmux.keys("Enter");
  }
  ASSERT_TRUE(tmux.waitForText(host + "/logs/kivo.log")) << tmux.screen();
  // Field 7 and field 10: open, leave with Escape and with Enter.
  tmux.keys("Down Enter");
  ASSERT_TRUE(tmux.waitForText("11. Light Cyan")) << tmux.screen();
  tmux.keys("Escape");
  tmux.keys("Down Down Down Enter");
  ASSERT_TRUE(tmux.waitForText("1.   [00]")) << tmux.screen();
  tmux.keys("Enter");
  tmux.keys("F10");
  ASSERT_TRUE(tmux.waitForText("Save configuration?")) << tmux.screen();
  tmux.keys("y");
  ASSERT_TRUE(tmux.waitFor([&] { return tmux.dead(); })) << tmux.screen();
  EXPECT_EQ(tmux.exitStatus(), 0);

  DoorConfig expected = before;
  expected.setBimodemCommand(typed[0]);
  expected.setBimodemConfigFile(typed[1]);
  expected.setMenuFile(host + "/text/menu.A*");
  expected.setHelpFile(host + "/text/help.A*");
  expected.setStatisticsFile(host + "/text/stats.A*");
  expected.setLogFile(typed[5]);
  const std::string saved = e2e::readFile(cfgPath);
  EXPECT_EQ(saved, std::string(expected.bytes.begin(), expected.bytes.end()));
  EXPECT_EQ(expected.primaryColour(), 11);
  EXPECT_EQ(expected.counterFormat(), 1);

  // The door over a telnet line: the caller sees the host files.
  e2e::TelnetCaller caller;
  e2e::Spawn spawn = e2e::headlessDoor(bbs);
  spawn.env["KIVO_COM1"] = "telnet-fd:" + std::to_string(e2e::kLineFd);
  spawn.unset = {"DSZLOG", "KIVO_COM2", "KIVO_COM3", "KIVO_COM4", "KIVO_KEYS"};
  spawn.fds.emplace_back(e2e::kLineFd, caller.childFd());
  e2e::ChildProcess door(spawn);
  caller.closeChildEnd();
  std::optional<std::size_t> at = caller.waitFor("HOST MENU TEXT");
  ASSERT_TRUE(at) << caller.received() << door.errors();
  caller.send("3");
  at = caller.waitFor("HOST HELP TEXT", *at);
  ASSERT_TRUE(at) << caller.received() << door.errors();
  caller.send("4");
  at = caller.waitFor("HOST STATS TEXT", *at);
  ASSERT_TRUE(at) << caller.received() << door.errors();
  caller.send("6");
  EXPECT_TRUE(caller.waitFor("KIVO v1.33 ", *at)) << caller.received();
  // Read on while waiting: the door drains its last output before it ends.
  EXPECT_EQ(e2e::waitReading(door, caller), 0) << door.errors();
  const std::string log = e2e::readFile(host + "/logs/kivo.log");
  EXPECT_NE(log.find(" John Smith entered KIVO v1.33\r\n"), std::string::npos) << log;
}

// The sysop changes the return-to-BBS hot key of the sample BBS with
// kivocfg; the door then leaves on the new key and no longer on the old.
TEST(KivocfgOnATerminal, TheDoorTakesTheSettingsItSaved) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  e2e::SampleBbs bbs = e2e::makeSampleBbs();
  ASSERT_FALSE(bbs.node.empty());
  const std::string cfgPath = bbs.nodeFile("KIVO.CFG");
  ASSERT_TRUE(e2e::fileExists(cfgPath));
  DoorConfig before;
  const std::string oldBytes = e2e::readFile(cfgPath);
  ASSERT_EQ(oldBytes.size(), DoorConfig::kSize);
  for (std::size_t i = 0; i < DoorConfig::kSize; ++i)
    before.bytes[i] = static_cast<std::uint8_t>(oldBytes[i]);
  const char oldKey = before.hotKey(MenuFunction::ReturnToBbs);
  ASSERT_NE(oldKey, 'Q');

  std::string command = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color KIVO_SPEAKER=none";
  for (const auto& [name, value] : bbs.env) command += " " + name + "=" + quoted(value);
  command += " " + e2e::programPath("kivocfg");
  Tmux tmux;
  ASSERT_TRUE(tmux.start(bbs.node, command));
  ASSERT_TRUE(tmux.waitForText("Press F10 to quit")) << tmux.screen();
  // Up from field 1 is field 20, the return-to-BBS hot key: q overwrites it.
  tmux.keys("Up Enter q Enter");
  ASSERT_TRUE(tmux.waitFor([&] {
    std::vector<std::string> l = lines(tmux.screen());
    return l.size() > 22 && l[22].find(": Q") != std::string::npos;
  })) << tmux.screen();
  tmux.keys("F10");
  ASSERT_TRUE(tmux.waitForText("Save configuration?")) << tmux.screen();
  tmux.keys("y");
  ASSERT_TRUE(tmux.waitFor([&] { return tmux.dead(); })) << tmux.screen();
  EXPECT_EQ(tmux.exitStatus(), 0);

  DoorConfig expected = before;
  expected.setHotKey(MenuFunction::ReturnToBbs, 'Q');
  const std::string saved = e2e::readFile(cfgPath);
  EXPECT_EQ(saved, std::string(expected.bytes.begin(), expected.bytes.end()));

  // The door as a local call with the sysop's keys: the old key is no hot
  // key any more, the new one (typed in lower case) returns to the BBS.
  e2e::LocalKeys keys;
  e2e::Spawn spawn = e2e::headlessDoor(bbs);
  spawn.env["KIVO_KEYS"] = "fd:" + std::to_string(e2e::kKeysFd);
  spawn.unset = {"DSZLOG", "KIVO_COM1", "KIVO_COM2", "KIVO_COM3", "KIVO_COM4"};
  spawn.fds.emplace_back(e2e::kKeysFd, keys.childFd());
  e2e::ChildProcess door(spawn);
  keys.closeChildEnd();
  ASSERT_TRUE(keys.typeWhenWaiting(door, std::string(1, oldKey))) << door.errors();
  ASSERT_TRUE(keys.typeWhenWaiting(door, "q")) << "the door left on the old key";
  EXPECT_EQ(door.wait(), 0) << door.errors();
  const std::string log = e2e::readFile(bbs.nodeFile("KIVO.LOG"));
  const std::string dashes(72, '-');
  ASSERT_GE(log.size(), dashes.size() + 2);
  EXPECT_EQ(log.substr(log.size() - dashes.size() - 2), dashes + "\r\n") << log;
}

}  // namespace
}  // namespace kivo
