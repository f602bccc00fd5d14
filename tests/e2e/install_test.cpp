// The installed programs: `cmake --install` into a temporary DESTDIR, then
// the installed kivo-mkbbs writes a tree that names only installed programs
// and the installed kivo runs a call in it over a socket pair, transfer
// included; the manual pages render without warnings; the Debian package
// holds the programs and pages and depends on what they need.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "fakes/fake_zmodem_caller.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPrograms = {"kivo",          "kivocfg",      "kivo-transfer",
                                            "kivo-comspec",  "kivo-mkbbs",   "kivo-view",
                                            "kivo-dropfile", "kivo-monitor", "kivo-guest"};

// Runs a program to its end; its exit code, output and errors.
struct Ran {
  // An empty optional compares unequal to 0, so a run that yields no exit code fails the same
  // checks as one that ends with an error.
  std::optional<int> code;
  std::string output, errors;
};
Ran run(const Spawn& s, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  ChildProcess p(s);
  Ran r;
  r.code = p.wait(timeout);
  r.output = p.output();
  r.errors = p.errors();
  return r;
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    Spawn s;
    s.program = "/usr/bin/cmake";
    s.args = {"--install", KIVO_BINARY_DIR, "--prefix", "/usr"};
    s.env["DESTDIR"] = dir_->path() + "/root";
    Ran r = run(s);
    ASSERT_EQ(r.code, 0) << r.output << r.errors;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string installed(const std::string& relative) {
    return dir_->path() + "/root/usr/" + relative;
  }
  // The installed door's settings in a tree, the line a telnet socket on
  // kLineFd.
  static std::map<std::string, std::string> doorEnvironment(const std::string& tree) {
    return {{"KIVO_DRIVE_C", tree},
            {"KIVO_DRIVE", "C"},
            {"RA", "C:\\RA"},
            {"COMSPEC", installed("bin/kivo-comspec")},
            {"KIVO_LOCAL", "none"},
            {"KIVO_SPEAKER", "none"},
            {"KIVO_COM1", "telnet-fd:" + std::to_string(kLineFd)}};
  }
  static TempDir* dir_;
};
TempDir* Installed::dir_ = nullptr;

TEST_F(Installed, EveryProgramItsPageAndTheDocs) {
  for (const std::string& p : kPrograms) {
    EXPECT_TRUE(fileExists(installed("bin/" + p))) << p;
    EXPECT_TRUE(fileExists(installed("share/man/man1/" + p + ".1.gz"))) << p;
  }
  EXPECT_FALSE(fileExists(installed("bin/kivo-kitdemo")));
  for (const char* doc : {"README.md", "integration.md", "copyright", "changelog.gz"})
    EXPECT_TRUE(fileExists(installed(std::string("share/doc/kivo/") + doc))) << doc;
  // The README there is the sysops', the developers' stays in the sources.
  const std::string readme = readFile(installed("share/doc/kivo/README.md"));
  EXPECT_NE(readme.find("# KIVO for Linux: for the sysop"), std::string::npos) << readme;
  EXPECT_NE(readme.find("Where the logs are"), std::string::npos);
  EXPECT_FALSE(fileExists(installed("share/doc/kivo/code-map.md")));
}

// The units name the installed kivo-guest (not a documentation directory,
// which minimal images leave out), the user they run as comes from
// sysusers.d, and logrotate knows every node's log.
TEST_F(Installed, TheGuestUnitsTheirUserAndTheLogRotation) {
  EXPECT_TRUE(fileExists(installed("lib/systemd/system/kivo-guest.socket")));
  const std::string service = readFile(installed("lib/systemd/system/kivo-guest@.service"));
  EXPECT_NE(service.find("\nExecStart=/usr/bin/kivo-guest /srv/bbs\n"), std::string::npos)
      << service;
  EXPECT_NE(service.find("\nUser=bbs\n"), std::string::npos) << service;
  const std::string sysusers = readFile(installed("lib/sysusers.d/kivo.conf"));
  EXPECT_NE(sysusers.find("u bbs "), std::string::npos) << sysusers;
  const std::string rotate = readFile(dir_->path() + "/root/etc/logrotate.d/kivo");
  EXPECT_NE(rotate.find("/srv/bbs/RA/NODE*/KIVO.LOG"), std::string::npos) << rotate;
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
  for (const std::string& p : kPrograms) {
    Spawn s;
    s.program = "/usr/bin/man";
    s.args = {"--warnings", "-l", installed("share/man/man1/" + p + ".1.gz")};
    s.env["MANWIDTH"] = "80";
    s.env["LC_ALL"] = "C.UTF-8";
    Ran r = run(s);
    EXPECT_EQ(r.code, 0) << p << r.errors;
    EXPECT_EQ(r.errors, "") << p;
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES"})
      EXPECT_NE(r.output.find(section), std::string::npos) << p << " has no " << section;
  }
}

TEST_F(Installed, TheInstalledMkbbsTreeRunsACallWithTheInstalledPrograms) {
  TempDir work;
  const std::string tree = work.path() + "/bbs";
  Spawn mk;
  mk.program = installed("bin/kivo-mkbbs");
  mk.args = {tree, "--speed", "38400", "--nodes", "2"};
  Ran made = run(mk);
  ASSERT_EQ(made.code, 0) << made.errors;

  // Nothing in the tree names the build; the programs it names are the
  // installed ones.
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(readFile(entry.path().string()).find(KIVO_BINARY_DIR), std::string::npos)
        << entry.path();
  }
  EXPECT_NE(readFile(tree + "/kivo.env").find(installed("bin/kivo-comspec")), std::string::npos);
  EXPECT_NE(readFile(tree + "/RA/PROTOCOL/BIMODEM.COM").find(installed("bin/kivo-transfer")),
            std::string::npos);

  // The call: the menu, the transfer (installed kivo-comspec, the script,
  // installed kivo-transfer) and the end.
  std::map<std::string, std::string> env = doorEnvironment(tree);
  TelnetCaller caller;
  Spawn door;
  door.program = installed("bin/kivo");
  door.cwd = tree + "/RA/NODE1";
  door.env = env;
  door.unset = {"DSZLOG", "KIVO_KEYS", "KIVO_SCREEN_DUMP"};
  door.fds.emplace_back(kLineFd, caller.childFd());
  ChildProcess kivo(door);
  caller.closeChildEnd();
  ASSERT_TRUE(caller.waitFor("Press one of the keys in brackets.", 0, std::chrono::seconds(15)))
      << caller.received() << kivo.errors();
  caller.send("1");
  ASSERT_TRUE(caller.waitFor("Start bimodem on your site now...", 0, std::chrono::seconds(15)));
  EXPECT_TRUE(caller.waitForHangUp(std::chrono::seconds(30))) << plainText(caller.received());
  EXPECT_EQ(kivo.wait(), 0) << kivo.errors();
  const std::string log = readFile(tree + "/RA/NODE1/KIVO.LOG");
  EXPECT_NE(log.find(" John Smith entered KIVO"), std::string::npos) << log;
  EXPECT_EQ(log.find("not found"), std::string::npos) << log;
}

TEST_F(Installed, TheDebianPackageHoldsTheProgramsAndPages) {
  TempDir out;
  Spawn pack;
  pack.program = "/usr/bin/cpack";
  pack.args = {"-G",       "DEB",      "-B",
               out.path(), "--config", std::string(KIVO_BINARY_DIR) + "/CPackConfig.cmake"};
  Ran packed = run(pack, std::chrono::seconds(120));
  ASSERT_EQ(packed.code, 0) << packed.output << packed.errors;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(out.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  }
  ASSERT_FALSE(deb.empty()) << packed.output;

  Spawn list;
  list.program = "/usr/bin/dpkg-deb";
  list.args = {"-c", deb};
  Ran listed = run(list);
  ASSERT_EQ(listed.code, 0) << listed.errors;
  for (const std::string& p : kPrograms) {
    EXPECT_NE(listed.output.find("./usr/bin/" + p + "\n"), std::string::npos) << p;
    EXPECT_NE(listed.output.find("./usr/share/man/man1/" + p + ".1.gz\n"), std::string::npos) << p;
  }
  for (const char* doc : {"integration.md", "copyright", "changelog.gz"})
    EXPECT_NE(listed.output.find(std::string("./usr/share/doc/kivo/") + doc + "\n"),
              std::string::npos)
        << doc;

  Spawn field;
  field.program = "/usr/bin/dpkg-deb";
  field.args = {"-f", deb, "Depends"};
  Ran depends = run(field);
  for (const char* package : {"libncursesw6", "libtelnet2", "libarchive13", "lrzsz"})
    EXPECT_NE(depends.output.find(package), std::string::npos) << depends.output;

  // lintian finds no error in it (scripts/deps installs lintian).
  if (!fileExists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
  Spawn lint;
  lint.program = "/usr/bin/lintian";
  lint.args = {"--fail-on", "error", "--tag-display-limit", "0", deb};
  Ran linted = run(lint, std::chrono::seconds(240));
  EXPECT_EQ(linted.code, 0) << linted.output << linted.errors;
  EXPECT_EQ(linted.output.find("E: "), std::string::npos) << linted.output;
}

// A sysop's Linux file base put online with the installed kivo-mkbbs and
// kivo-files: a ZMODEM caller (real lrzsz) downloads by long name and by
// wildcard and uploads an archive whose FILE_ID.DIZ he keeps.
TEST_F(Installed, ALinuxFileBaseOnlineWithTheInstalledPrograms) {
  if (!kivo::testing::lrzszAvailable()) GTEST_SKIP() << "sz/rz (lrzsz) not installed";
  TempDir work;
  const std::string tree = work.path() + "/bbs", files = work.path() + "/files";
  fs::create_directories(files + "/linux");
  fs::create_directories(files + "/incoming");
  makeTarGz(files + "/linux/kernel-notes.tar.gz", "Kernel notes\r\n", std::string(5000, 'k'));
  writeFile(files + "/linux/Readme.TXT", "read me");
  writeFile(files + "/linux/notes.tar.gz", "the wrong file");
  writeFile(work.path() + "/areas",
            "Linux | " + files + "/linux | 0 |\nNew | " + files + "/incoming | 0 | | upload\n");
  Spawn mk;
  mk.program = installed("bin/kivo-mkbbs");
  mk.args = {tree, "--speed", "38400", "--zmodem", "--areas", work.path() + "/areas"};
  Ran made = run(mk);
  ASSERT_EQ(made.code, 0) << made.errors;
  Spawn catalogues;
  catalogues.program = installed("bin/kivo-files");
  catalogues.args = {"--tree", tree};
  Ran listed = run(catalogues);
  ASSERT_EQ(listed.code, 0) << listed.output << listed.errors;
  EXPECT_EQ(readFile(files + "/linux/FILES.BBS"),
            "kernel-notes.tar.gz Kernel notes\r\nnotes.tar.gz No description\r\n"
            "Readme.TXT   No description\r\n");

  const ExitInfo before = exitInfoOf(readFile(tree + "/RA/NODE1/EXITINFO.BBS"));
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Spawn door;
  door.program = installed("bin/kivo");
  door.cwd = tree + "/RA/NODE1";
  door.env = doorEnvironment(tree);
  door.unset = {"DSZLOG", "KIVO_KEYS", "KIVO_SCREEN_DUMP", "KIVO_AUTO_START"};
  door.fds.emplace_back(kLineFd, sv[1]);
  ChildProcess kivo(door);
  ::close(sv[1]);
  kivo::testing::ZmodemCaller caller(sv[0], true);
  TempDir callerSide;
  fs::create_directories(callerSide.path() + "/out");
  makeTarGz(callerSide.path() + "/out/Upload-2027.tar.gz", "An upload\r\n", "data");
  auto until = [&](std::string_view text) {
    const std::size_t from = caller.screen().size();
    EXPECT_NE(caller.waitFor(text, from, 30000), std::string::npos)
        << caller.screen().substr(from) << kivo.errors();
  };
  ASSERT_NE(caller.waitFor("Press one of the keys in brackets.", 0, 30000), std::string::npos)
      << kivo.errors();
  caller.type("2");
  until("Enter the name(s)");
  caller.type("kernel-notes.tar.gz readme.*\r");
  until(
      "**\x18"
      "B00");
  kivo::testing::CallerRun got = caller.receive(callerSide.path() + "/in");
  kivo::testing::CallerRun sent = caller.send({"Upload-2027.tar.gz"}, callerSide.path() + "/out");
  EXPECT_EQ(got.exitCode, 0) << got.messages;
  EXPECT_EQ(sent.exitCode, 0) << sent.messages;
  until("Press Enter to keep it, or type a description for: Upload-2027.tar.gz");
  caller.type("\r");
  until("KIVO v1.33 ");
  auto readOn = [&] { caller.waitFor("\x01(nothing)", caller.screen().size(), 10); };
  EXPECT_EQ(kivo.wait(std::chrono::seconds(30), readOn), 0) << kivo.errors();
  ::close(sv[0]);

  EXPECT_EQ(readFile(callerSide.path() + "/in/kernel-notes.tar.gz"),
            readFile(files + "/linux/kernel-notes.tar.gz"));
  EXPECT_EQ(readFile(callerSide.path() + "/in/Readme.TXT"), "read me");
  EXPECT_FALSE(fileExists(callerSide.path() + "/in/notes.tar.gz"));
  EXPECT_EQ(readFile(files + "/linux/FILES.BBS"),
            "kernel-notes.tar.gz [01] Kernel notes\r\nnotes.tar.gz No description\r\n"
            "Readme.TXT   [01] No description\r\n");
  EXPECT_EQ(readFile(files + "/incoming/FILES.BBS"), "Upload-2027.tar.gz An upload\r\n");
  const ExitInfo after = exitInfoOf(readFile(tree + "/RA/NODE1/EXITINFO.BBS"));
  EXPECT_EQ(after.downloads(), before.downloads() + 2);
  EXPECT_EQ(after.uploads(), before.uploads() + 1);
}

// A harness that plays a DOOR32.SYS BBS with the installed programs: it
// writes the drop file, hands the door a socket (keeping its own copy, as a
// BBS does) or a pty, reads the exit status. One caller enters twice: first
// on node 1 over a telnet socket, then on node 2 over a pty (the BBS
// writes comm type 2 even for a pty door: --line stdio). The second entry
// starts from what the first left (downloads, kilobytes, the allowance),
// shows and logs node 2, and leaves the pty's modes as they were.
TEST_F(Installed, ADoor32BbsRunsTwoEntriesOfOneCaller) {
  TempDir work;
  const std::string tree = work.path() + "/bbs";
  Spawn mk;
  mk.program = installed("bin/kivo-mkbbs");
  mk.args = {tree, "--speed", "38400", "--nodes", "2"};
  ASSERT_EQ(run(mk).code, 0);
  const ExitInfo templ = exitInfoOf(readFile(tree + "/RA/TEMPLATE/EXITINFO.BBS"));
  auto door32 = [&](const std::string& handle, const std::string& node) {
    const std::string path = work.path() + "/DOOR32.SYS";
    std::string text;
    for (const std::string& l :
         {std::string("2"), handle, std::string("38400"), std::string("Harness BBS"),
          std::string("17"), std::string("Jane Doe"), std::string("JD"), std::string("50"),
          std::string("45"), std::string("1"), node})
      text += l + "\r\n";
    writeFile(path, text);
    return path;
  };
  Spawn bbs;
  bbs.program = installed("bin/kivo-dropfile");
  bbs.cwd = work.path();
  bbs.env = {{"KIVO_LOCAL", "none"}, {"KIVO_SPEAKER", "none"}, {"KIVO_MONITOR", "none"}};
  bbs.unset = {"DSZLOG", "KIVO_COM1",  "KIVO_KEYS",    "KIVO_SCREEN_DUMP",   "COMSPEC",
               "RA",     "KIVO_DRIVE", "KIVO_DRIVE_C", "KIVO_CALLER_CHARSET"};

  // Entry 1: node 1, a telnet socket; one file downloaded.
  {
    TelnetCaller caller;
    const int bbsCopy = ::dup(caller.childFd());
    Spawn s = bbs;
    s.args = {door32(std::to_string(kLineFd), "1"), tree};
    s.fds.emplace_back(kLineFd, caller.childFd());
    ChildProcess entry(s);
    caller.closeChildEnd();
    ASSERT_TRUE(caller.waitFor(kMenuEnd, 0, std::chrono::seconds(15))) << entry.errors();
    EXPECT_NE(plainText(caller.received()).find("Node 1"), std::string::npos);
    caller.send("2");
    ASSERT_TRUE(caller.waitFor("want to download", 0, std::chrono::seconds(15)));
    caller.send("game\r");
    ASSERT_TRUE(caller.waitFor("KIVO v1.33 ", 0, std::chrono::seconds(30)))
        << plainText(caller.received()) << entry.errors();
    EXPECT_EQ(waitReading(entry, caller, std::chrono::seconds(30)), 0) << entry.errors();
    EXPECT_FALSE(caller.hungUp()) << "the caller goes back to the BBS";
    ::close(bbsCopy);
  }
  const std::string userOn = readFile(tree + "/RA/USERON.BBS");
  EXPECT_EQ(userOn.find("Jane Doe"), std::string::npos) << "the caller's line is cleared";

  // Entry 2: node 2, a pty on standard input and output.
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios before{};
  ::tcgetattr(master, &before);
  Spawn s = bbs;
  s.args = {"--line", "stdio", door32("0", "2"), tree};
  s.fds = {{0, slave}, {1, slave}};
  ChildProcess entry(s);
  std::string seen = readUntil(master, kMenuEnd, std::chrono::seconds(15));
  ASSERT_NE(seen.find(kMenuEnd), std::string::npos) << seen << entry.errors();
  EXPECT_NE(plainText(seen).find("Node 2"), std::string::npos) << plainText(seen);
  // The statistics show the first entry's download; a key acts at once.
  ASSERT_EQ(::write(master, "4", 1), 1);
  seen = readUntil(master, "Press Enter", std::chrono::seconds(15));
  EXPECT_NE(plainText(seen).find("Downloaded .......... " + std::to_string(templ.downloads() + 1) +
                                 " files, 2 K"),
            std::string::npos)
      << plainText(seen);
  ASSERT_EQ(::write(master, "\r", 1), 1);
  seen = readUntil(master, kMenuEnd, std::chrono::seconds(15));
  ASSERT_NE(seen.find(kMenuEnd), std::string::npos) << plainText(seen);
  ASSERT_EQ(::write(master, "6", 1), 1);
  std::optional<int> code = entry.wait(std::chrono::seconds(30), [&] {
    readUntil(master, "\x01\x02", std::chrono::milliseconds(10));
  });
  EXPECT_EQ(code, 0) << entry.errors();
  termios after{};
  ::tcgetattr(master, &after);
  EXPECT_TRUE(sameModes(after, before));
  ::close(slave);
  ::close(master);

  // The second entry's record carries the first one's totals.
  const ExitInfo second = exitInfoOf(readFile(tree + "/RA/NODE2/EXITINFO.BBS"));
  EXPECT_EQ(second.downloads(), templ.downloads() + 1);
  EXPECT_EQ(second.downloadKb(), templ.downloadKb() + 2);
  EXPECT_EQ(second.downloadKbAllowance(), templ.downloadKbAllowance() - 2);
  EXPECT_NE(readFile(tree + "/RA/NODE2/KIVO.LOG").find(" Jane Doe entered KIVO"),
            std::string::npos);
  const std::string kept = readFile(tree + "/RA/KIVODROP.DAT");
  EXPECT_EQ(kept.size(), 1544u);
}

}  // namespace
}  // namespace kivo::e2e
