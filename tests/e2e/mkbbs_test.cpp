// Runs the real kivo-mkbbs into a temporary directory and reads the tree
// back with the record classes the door uses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "records/door_config.h"
#include "records/ra_records.h"
#include "records/transfer_records.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// Each test starts programs as separate processes through runProgram, then judges the exit status,
// the captured output and the files left behind. readRecord decodes one fixed-size record at an
// index, and hostPath turns a DOS path stored in one file into a host path, so the tests can
// follow the tree's own links, such as from KIVO.CFG to the transfer program's configuration and
// on to its upload directory. The statuses expected of kivo-mkbbs are 0 for a written tree, 1 for
// a directory in use or a bad area list, and 2 for a usage error. The environment's
// KIVO_BINARY_DIR takes precedence over the compiled-in directory.
std::string binaryDir() {
  const char* env = std::getenv("KIVO_BINARY_DIR");
  return env != nullptr ? env : KIVO_BINARY_DIR;
}

// A file that cannot be opened reads as an empty string, just like an empty file; check for
// existence separately where the difference matters.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads the record at a zero-based index. A failure is reported without ending the test, and the
// caller gets a default record to go on with.
template <class R>
R readRecord(const fs::path& p, std::size_t index = 0) {
  std::string bytes = readFile(p);
  std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size());
  // The bound is checked first because subspan must not start beyond the end. An index just past
  // the last record passes the check with an empty span, which leaves the verdict to fromBytes.
  std::optional<R> r =
      index * R::kSize <= all.size() ? R::fromBytes(all.subspan(index * R::kSize)) : std::nullopt;
  EXPECT_TRUE(r.has_value()) << p;
  return r.value_or(R{});
}

struct ProgramRun {
  // Stays -1 when the program could not be forked or was ended by a signal, so it cannot be
  // mistaken for an exit code.
  int status = -1;
  std::string out;
};

// Runs program with args in directory cwd, its output into a file.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& cwd, const fs::path& outFile) {
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, failures leave through _exit, which skips the test process's exit handlers and
    // does not flush its copied stdio buffers. 126 stands for a failed set-up and 127 for a failed
    // execv.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // Opened after the chdir, so a relative outFile would land in cwd; the callers pass absolute
    // paths. O_TRUNC drops the output of an earlier run.
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(126);
    // Both streams share one open file and thus one write position, so errors and normal output do
    // not overwrite each other.
    dup2(fd, 1);
    dup2(fd, 2);
    // The array only borrows the strings' memory, which stays valid until execv replaces the
    // process. execv needs the closing null pointer and does not search PATH.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ProgramRun r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  // Read after waitpid, when the program has finished writing.
  r.out = readFile(outFile);
  return r;
}

// A DOS path on drive C: as the host path under the tree's root.
fs::path hostPath(const fs::path& root, std::string_view dos) {
  EXPECT_EQ(dos.substr(0, 3), "C:\\") << dos;
  // Cutting off all of "C:\" leaves a relative path: C:\RA\NODE1 becomes RA/NODE1 below the root.
  // With a leading slash left in, the / operator would discard the root. A path shorter than three
  // characters makes substr throw.
  std::string rel(dos.substr(3));
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  return root / rel;
}

class MkBbs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kivo-mkbbs-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs a writable string.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Symbolic links in the temporary path are resolved here, so that root_ can be compared as
    // text with paths the program prints.
    work_ = fs::canonical(tmpl);
    // Only the name is set; the directory is left for kivo-mkbbs to create, and the error tests
    // rely on its absence.
    root_ = work_ / "bbs";
    program_ = binaryDir() + "/kivo-mkbbs";
  }
  void TearDown() override { fs::remove_all(work_); }

  ProgramRun mkbbs(std::vector<std::string> args) {
    // The output file lies beside the tree, not in it, so capturing output neither creates root_
    // nor adds a file to it.
    return runProgram(program_, args, work_, work_ / "out.txt");
  }

  fs::path work_, root_;
  std::string program_;
};

TEST_F(MkBbs, WritesATreeWhosePathsFitTogether) {
  ProgramRun r = mkbbs({root_.string(), "--transfer", "none", "--terminal", "avatar", "--security",
                        "20", "--speed", "9600", "--minutes", "30", "--flags", "A1B2", "--nodes",
                        "2", "--comspec", "/bin/kivo-comspec"});
  ASSERT_EQ(r.status, 0) << r.out;

  // The environment is printed and written to kivo.env.
  EXPECT_NE(r.out.find("export KIVO_DRIVE_C='" + root_.string() + "'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("export RA='C:\\RA'"), std::string::npos);
  EXPECT_NE(r.out.find("export COMSPEC='/bin/kivo-comspec'"), std::string::npos);
  // Comparing the whole text also shows that nothing else, such as a warning, was printed.
  EXPECT_EQ(readFile(root_ / "kivo.env"), r.out);

  // RemoteAccess's files.
  EXPECT_EQ(fs::file_size(root_ / "RA/CONFIG.RA"), RaConfig::kSize);
  RaConfig ra = readRecord<RaConfig>(root_ / "RA/CONFIG.RA");
  EXPECT_EQ(ra.systemName(), "KIVO Sample BBS");
  EXPECT_EQ(ra.multiLine(), 1);
  EXPECT_GT(ra.inactivitySeconds(), 0);
  EXPECT_FALSE(ra.morePrompt().empty());
  EXPECT_FALSE(ra.enterPrompt().empty());
  // The log itself need not exist yet, but the directory it will be written to must.
  EXPECT_TRUE(fs::is_directory(hostPath(root_, ra.logFileName().view()).parent_path()));
  fs::path textDir = hostPath(root_, ra.textFilePath().view());
  for (const char* base :
       {"KIVOMENU", "KIVOHELP", "KIVOSTAT", "RATIO", "RATIOK", "STARTCHT", "ENDCHT", "LOCKOUT"}) {
    for (const char* ext : {".ANS", ".ASC"}) {
      EXPECT_TRUE(fs::is_regular_file(textDir / (std::string(base) + ext))) << base << ext;
    }
  }
  EXPECT_EQ(fs::file_size(root_ / "RA/USERON.BBS"), 2 * UserOnRecord::kSize);
  // The line break in front and the blank behind tie the match to a line that starts with level
  // 20, not to digits inside another number.
  EXPECT_NE(readFile(root_ / "RA/LIMITS.CTL").find("\r\n20 "), std::string::npos);

  // Every named area's directory exists and holds a catalogue.
  std::uintmax_t filesRaSize = fs::file_size(root_ / "RA/FILES.RA");
  // A remainder would mean a cut-off record, and the loop below relies on whole ones.
  ASSERT_EQ(filesRaSize % FileArea::kSize, 0u);
  ASSERT_GE(filesRaSize / FileArea::kSize, 5u);
  for (std::size_t i = 0; i < filesRaSize / FileArea::kSize; ++i) {
    FileArea a = readRecord<FileArea>(root_ / "RA/FILES.RA", i);
    SCOPED_TRACE(a.path().str());
    EXPECT_TRUE(fs::is_regular_file(hostPath(root_, a.path().view()) / "FILES.BBS"));
  }

  // Each node: the caller, the drop file, the door's and the transfer
  // program's configuration, all pointing into the tree.
  for (int node = 1; node <= 2; ++node) {
    fs::path dir = root_ / ("RA/NODE" + std::to_string(node));
    SCOPED_TRACE(dir.string());
    EXPECT_EQ(fs::file_size(dir / "EXITINFO.BBS"), ExitInfo::kSize);
    ExitInfo e = readRecord<ExitInfo>(dir / "EXITINFO.BBS");
    EXPECT_TRUE(e.hasAvatar());
    EXPECT_FALSE(e.hasAnsi());
    EXPECT_EQ(e.securityLevel(), 20);
    EXPECT_EQ(e.baudRate(), 9600);
    EXPECT_EQ(e.timeLeft(), 30);
    // The digit after a flag letter counts bits from 1: A1 sets the lowest bit of the A byte,
    // 0x01, and B2 the second bit of the B byte, 0x02.
    EXPECT_EQ(e.flagsA(), 0x01);
    EXPECT_EQ(e.flagsB(), 0x02);
    // Records in USERON.BBS follow the node order from zero, so node 2 is read at index 1.
    EXPECT_EQ(readRecord<UserOnRecord>(root_ / "RA/USERON.BBS", static_cast<std::size_t>(node - 1))
                  .name(),
              e.userName());
    EXPECT_NE(readFile(dir / "DORINFO1.DEF").find("\r\nCOM1\r\n"), std::string::npos);

    EXPECT_EQ(fs::file_size(dir / "KIVO.CFG"), DoorConfig::kSize);
    DoorConfig cfg = readRecord<DoorConfig>(dir / "KIVO.CFG");
    EXPECT_EQ(cfg.hotKeys(), "123456");
    fs::path transfer = hostPath(root_, cfg.bimodemProgram().view());
    EXPECT_EQ(access(transfer.c_str(), X_OK), 0) << transfer;
    std::string menu = cfg.menuFile().str();
    ASSERT_EQ(menu.substr(menu.size() - 3), ".A*");
    // Dropping the asterisk and adding "NS" turns an ending of ".A*" into ".ANS", one of the files
    // the wildcard stands for.
    EXPECT_TRUE(fs::is_regular_file(hostPath(root_, menu.substr(0, menu.size() - 1) + "NS")));
    EXPECT_TRUE(fs::is_directory(hostPath(root_, cfg.logFile().view()).parent_path()));

    fs::path bimCfg = hostPath(root_, cfg.bimodemConfigFile().view());
    // The configuration and the path list must lie in the node's own directory, so that two nodes
    // do not share them.
    EXPECT_EQ(bimCfg.parent_path(), dir);
    EXPECT_EQ(fs::file_size(bimCfg), BimodemConfig::kSize);
    BimodemConfig bim = readRecord<BimodemConfig>(bimCfg);
    EXPECT_EQ(hostPath(root_, bim.pathListFile().view()).parent_path(), dir);
    EXPECT_TRUE(fs::is_directory(hostPath(root_, bim.uploadDirectory().view())));
    EXPECT_TRUE(fs::is_directory(hostPath(root_, bim.inboxDirectory().view())));
  }
}

// The stand-in transfer program runs, succeeds and leaves no results.
TEST_F(MkBbs, StandInTransferProgramWritesNoResults) {
  ASSERT_EQ(mkbbs({root_.string(), "--transfer", "none"}).status, 0);
  fs::path node = root_ / "RA/NODE1";
  std::string program = (root_ / "RA/PROTOCOL/BIMODEM.COM").string();
  ProgramRun r = runProgram(
      program,
      {"/CC:\\RA\\NODE1\\BIMODEM.CFG", "/B0", "/L1", "/S2048000", "/T57", "/\x10interfac.$$$"},
      node, work_ / "transfer.txt");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(node / "interfac.$$$"));
}

TEST_F(MkBbs, RefusesADirectoryInUseUnlessForced) {
  ASSERT_EQ(mkbbs({root_.string(), "--transfer", "none"}).status, 0);
  // Cutting the file to 10 bytes leaves a mark: a refused run must keep that size, and a forced
  // one must bring back the full record.
  fs::resize_file(root_ / "RA/CONFIG.RA", 10);
  EXPECT_EQ(mkbbs({root_.string(), "--transfer", "none"}).status, 1);
  EXPECT_EQ(fs::file_size(root_ / "RA/CONFIG.RA"), 10u);  // nothing was written
  EXPECT_EQ(mkbbs({root_.string(), "--transfer", "none", "--force"}).status, 0);
  EXPECT_EQ(fs::file_size(root_ / "RA/CONFIG.RA"), RaConfig::kSize);
}

// A live tree: adding a node keeps the others' KIVO.CFG and EXITINFO.BBS;
// directories and catalogues in another letter case are used, not doubled.
TEST_F(MkBbs, ALiveTreeKeepsItsNodesAndItsOwnLetterCase) {
  ASSERT_EQ(mkbbs({root_.string(), "--transfer", "none", "--nodes", "2"}).status, 0);
  for (const char* node : {"RA/NODE1", "RA/NODE2"}) {
    std::ofstream(root_ / node / "KIVO.CFG", std::ios::binary) << "the sysop's own " << node;
    std::ofstream(root_ / node / "EXITINFO.BBS", std::ios::binary) << "a caller's record";
  }
  fs::create_directories(root_ / "FILES/arcade");
  std::ofstream(root_ / "FILES/arcade/doom.zip") << "doom";
  std::ofstream(root_ / "FILES/arcade/files.bbs") << "DOOM.ZIP     Doom\r\n";
  std::ofstream(work_ / "areas.txt") << "Arcade | C:\\FILES\\ARCADE\\ | 0 |\n";
  ProgramRun r = mkbbs({root_.string(), "--transfer", "none", "--nodes", "3", "--force", "--areas",
                        (work_ / "areas.txt").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readFile(root_ / "RA/NODE1/KIVO.CFG"), "the sysop's own RA/NODE1");
  EXPECT_EQ(readFile(root_ / "RA/NODE2/KIVO.CFG"), "the sysop's own RA/NODE2");
  EXPECT_EQ(readFile(root_ / "RA/NODE2/EXITINFO.BBS"), "a caller's record");
  EXPECT_EQ(fs::file_size(root_ / "RA/NODE3/KIVO.CFG"), DoorConfig::kSize);
  EXPECT_EQ(fs::file_size(root_ / "RA/NODE3/EXITINFO.BBS"), ExitInfo::kSize);
  EXPECT_FALSE(fs::exists(root_ / "FILES/ARCADE"));
  EXPECT_FALSE(fs::exists(root_ / "FILES/arcade/FILES.BBS"));
  EXPECT_EQ(readFile(root_ / "FILES/arcade/files.bbs"), "DOOM.ZIP     Doom\r\n");
}

TEST_F(MkBbs, AreasFromAListWithTreeAndHostDirectories) {
  const fs::path hostArea = work_ / "host-area";
  fs::create_directories(hostArea);
  { std::ofstream(hostArea / "FILES.BBS") << "KEEP.ZIP     already there\r\n"; }
  // The lines mix the accepted forms: blanks around fields or none, both line endings, both
  // comment signs, an empty line, a path without a drive letter, and flags left empty or given as
  // "none". 65535 is the largest value the 16-bit security field can hold.
  const std::string list =
      "# name | directory | security | flags\n"
      "General | C:\\FILES\\GEN\\ | 0 |\n"
      "\n"
      "Members|\\FILES\\MEMBERS|20|A2B1\r\n"
      "; a host directory\n"
      "Host | " +
      hostArea.string() + " | 65535 | none\n";
  std::ofstream(work_ / "areas.txt") << list;
  ProgramRun r =
      mkbbs({root_.string(), "--transfer", "none", "--areas", (work_ / "areas.txt").string()});
  ASSERT_EQ(r.status, 0) << r.out;

  ASSERT_EQ(fs::file_size(root_ / "RA/FILES.RA"), 3 * FileArea::kSize);
  struct Expected {
    const char* name;
    std::string path;
    std::uint16_t security;
    std::uint8_t flagsA, flagsB;
  };
  // Paths are expected exactly as typed, with or without the drive and the closing backslash. A2B1
  // gives 0x02 for the A byte and 0x01 for the B byte.
  const Expected expected[] = {{"General", "C:\\FILES\\GEN\\", 0, 0, 0},
                               {"Members", "\\FILES\\MEMBERS", 20, 0x02, 0x01},
                               {"Host", hostArea.string(), 65535, 0, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    FileArea a = readRecord<FileArea>(root_ / "RA/FILES.RA", i);
    EXPECT_EQ(a.name().str(), expected[i].name);
    EXPECT_EQ(a.path().str(), expected[i].path);
    EXPECT_EQ(a.security(), expected[i].security);
    EXPECT_EQ(a.flag(0), expected[i].flagsA);
    EXPECT_EQ(a.flag(1), expected[i].flagsB);
  }
  EXPECT_EQ(readFile(root_ / "FILES/GEN/FILES.BBS"), "");
  EXPECT_EQ(readFile(root_ / "FILES/MEMBERS/FILES.BBS"), "");
  EXPECT_EQ(readFile(hostArea / "FILES.BBS"), "KEEP.ZIP     already there\r\n");  // kept
  // The upload directory is made although the list does not name it.
  EXPECT_TRUE(fs::is_directory(root_ / "FILES/UPLOADS"));
  EXPECT_FALSE(fs::exists(root_ / "FILES/GENERAL"));  // no sample areas
}

TEST_F(MkBbs, AWrongAreaListNamesTheLineAndWritesNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"A | C:\\A | 0 |\nB | C:\\B | high |\n", "line 2: security 'high'"},
      {"# only a comment\nA | C:\\A | 0\n", "line 2: four fields"},
      {"A | D:\\A | 0 |\n", "line 1: only drive C:"},
      {"A | C:\\X\\..\\..\\ETC | 0 |\n", "line 1: '..' is not allowed"},
      {"A | C:\\A | 0 | Q9\n", "line 1: flags 'Q9'"},
      {std::string(32, 'n') + " | C:\\A | 0 |\n", "line 1: the name"},
      {"A | C:\\" + std::string(40, 'd') + " | 0 |\n", "line 1: the directory"},
      {"\n# nothing\n", "the list holds no area"},
  };
  for (const auto& [list, message] : cases) {
    // The temporary stream is closed at the end of this statement, so the list is complete on disk
    // before the program starts.
    std::ofstream(work_ / "areas.txt", std::ios::trunc) << list;
    ProgramRun r = mkbbs({root_.string(), "--areas", (work_ / "areas.txt").string()});
    EXPECT_EQ(r.status, 1) << list;
    EXPECT_NE(r.out.find("areas.txt: " + message), std::string::npos) << r.out;
    // Checked inside the loop, so that a tree left by one case cannot affect the next.
    EXPECT_FALSE(fs::exists(root_)) << list;
  }
}

TEST_F(MkBbs, BadOptionsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {root_.string(), "--terminal", "vt52"},
      {root_.string(), "--speed", "70000"},
      {root_.string(), "--nodes", "0"},
      {root_.string(), "--flags", "Z1"},
      {root_.string(), "--hot-keys", "1234"},
      {root_.string(), "--no-such-option"},
  };
  for (const std::vector<std::string>& args : cases) {
    ProgramRun r = mkbbs(args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("Usage: kivo-mkbbs"), std::string::npos);
  }
  // One check after the loop is enough, because a tree written by any of the cases would still be
  // there.
  EXPECT_FALSE(fs::exists(root_));
}

}  // namespace
}  // namespace kivo
