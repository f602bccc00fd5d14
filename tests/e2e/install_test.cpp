// The installed programs: `cmake --install` into a temporary DESTDIR, then
// the installed kivo-mkbbs writes a tree that names only installed programs
// and the installed kivo runs a call in it over a socket pair, transfer
// included; the manual pages render without warnings; the Debian package
// holds the programs and pages and depends on what they need.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPrograms = {"kivo",          "kivocfg",      "kivo-transfer",
                                            "kivo-comspec",  "kivo-mkbbs",   "kivo-view",
                                            "kivo-dropfile", "kivo-monitor", "kivo-guest"};

// Runs a program to its end; its exit code, output and errors.
struct Ran {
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
  static TempDir* dir_;
};
TempDir* Installed::dir_ = nullptr;

TEST_F(Installed, EveryProgramItsPageAndTheDocs) {
  for (const std::string& p : kPrograms) {
    EXPECT_TRUE(fileExists(installed("bin/" + p))) << p;
    EXPECT_TRUE(fileExists(installed("share/man/man1/" + p + ".1"))) << p;
  }
  EXPECT_FALSE(fileExists(installed("bin/kivo-kitdemo")));
  for (const char* doc : {"README.md", "integration.md", "architecture.md"})
    EXPECT_TRUE(fileExists(installed(std::string("share/doc/kivo/") + doc))) << doc;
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
    s.args = {"--warnings", "-l", installed("share/man/man1/" + p + ".1")};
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
  std::map<std::string, std::string> env = {{"KIVO_DRIVE_C", tree},
                                            {"KIVO_DRIVE", "C"},
                                            {"RA", "C:\\RA"},
                                            {"COMSPEC", installed("bin/kivo-comspec")},
                                            {"KIVO_LOCAL", "none"},
                                            {"KIVO_SPEAKER", "none"},
                                            {"KIVO_COM1", "telnet-fd:" + std::to_string(kLineFd)}};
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
    EXPECT_NE(listed.output.find("./usr/share/man/man1/" + p + ".1"), std::string::npos) << p;
  }
  EXPECT_NE(listed.output.find("./usr/share/doc/kivo/integration.md"), std::string::npos);

  Spawn field;
  field.program = "/usr/bin/dpkg-deb";
  field.args = {"-f", deb, "Depends"};
  Ran depends = run(field);
  for (const char* package : {"libncursesw6", "libtelnet2", "lrzsz"})
    EXPECT_NE(depends.output.find(package), std::string::npos) << depends.output;
}

}  // namespace
}  // namespace kivo::e2e
