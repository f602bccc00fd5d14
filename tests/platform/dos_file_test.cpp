// DOS files against a real temporary tree: error numbers, case-insensitive
// open and create, records, text lines, the append rule, sharing locks
// between processes, directory helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fakes/fake_drives.h"
#include "platform/dos_directory.h"
#include "platform/dosfile.h"

namespace kivo {
namespace {

// Gives a test its own tree with drive C on the host directory "c" and C:\RA as the current
// directory. A bare name such as "FILES.RA" in a test therefore means c/RA/FILES.RA in the helper
// calls on drives_. The directory has to exist before it is made current.
class DosFile : public ::testing::Test {
 protected:
  DosFile() {
    drives_.addDrive('C', "c");
    drives_.makeDir("c/RA");
    drives_.setCurrentDirectory(drives_.host("c/RA"));
  }
  FakeDrives drives_;
};

// ---------------------------------------------------------------------------
// Error numbers

TEST(DosErrorFromErrno, FollowsTheTable) {
  // The operation matters as well as the errno: EIO is 100 for a read, 101 for a write or close
  // and 5 for an open. An errno of 0 stays 0, so success passes through the mapping unchanged.
  struct Case {
    int err;
    IoOp op;
    int dos;
  };
  const std::vector<Case> cases = {
      {ENOENT, IoOp::Open, 2},    {ENOTDIR, IoOp::Open, 3},   {ENAMETOOLONG, IoOp::Open, 3},
      {EMFILE, IoOp::Open, 4},    {ENFILE, IoOp::Open, 4},    {EACCES, IoOp::Open, 5},
      {EPERM, IoOp::Other, 5},    {EROFS, IoOp::Open, 5},     {EISDIR, IoOp::Read, 5},
      {EBADF, IoOp::Read, 6},     {ENOMEM, IoOp::Open, 8},    {EXDEV, IoOp::Other, 17},
      {ENOSPC, IoOp::Write, 101}, {EDQUOT, IoOp::Close, 101}, {EFBIG, IoOp::Write, 101},
      {EIO, IoOp::Read, 100},     {EIO, IoOp::Write, 101},    {EIO, IoOp::Close, 101},
      {EIO, IoOp::Open, 5},       {EINVAL, IoOp::Seek, 5},    {0, IoOp::Read, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(dosErrorFromErrno(c.err, c.op), c.dos);
  }
}

// A missing last part of the path gives 2, while a missing directory, an unknown drive or a plain
// file used as a directory gives 3. A directory in place of a file is 5, for create as well as for
// open.
TEST_F(DosFile, CommonFailuresGiveTheirDosNumbers) {
  drives_.writeFile("c/RA/FILES.RA", "data");
  drives_.makeDir("c/RA/SUB");
  struct Case {
    const char* name;
    bool create;
    int dos;
  };
  const std::vector<Case> cases = {
      {"MISSING.DAT", false, 2},
      {"NODIR\\X.DAT", false, 3},
      {"NODIR\\X.DAT", true, 3},
      {"E:\\X.DAT", false, 3},
      {"E:\\X.DAT", true, 3},
      {"SUB", false, 5},
      {"SUB", true, 5},
      {"FILES.RA\\X", false, 3},
      {"", false, 2},
      {"C:\\RA\\FILES.RA", false, 0},
      {"files.ra", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File f;
    int r = c.create ? f.create(c.name) : f.open(c.name, Access::Read, Share::DenyNone);
    EXPECT_EQ(r, c.dos);
    // A failed open or create must leave the File closed, so isOpen() has to agree with the result
    // for the good and the bad names alike.
    EXPECT_EQ(f.isOpen(), c.dos == 0);
  }
}

// Walks one File through its states: never opened, open for reading, closed again. Not being open
// gives kFileNotOpen, while an open file with the wrong access gives kAccessDenied. The contents
// are read at the end to show that the refused write and truncate changed nothing.
TEST_F(DosFile, ClosedAndWrongAccessFilesAreRefused) {
  drives_.writeFile("c/RA/A.DAT", "abc");
  File f;
  char buf[4];
  EXPECT_EQ(f.read(buf, 1), dosError::kFileNotOpen);
  EXPECT_EQ(f.write(buf, 1), dosError::kFileNotOpen);
  EXPECT_EQ(f.close(), dosError::kFileNotOpen);
  ASSERT_EQ(f.open("A.DAT", Access::Read, Share::DenyNone), 0);
  EXPECT_EQ(f.write("x", 1), dosError::kAccessDenied);
  EXPECT_EQ(f.truncate(0), dosError::kAccessDenied);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(f.close(), dosError::kFileNotOpen);
  EXPECT_EQ(drives_.readFile("c/RA/A.DAT"), "abc");
}

TEST_F(DosFile, UnreadableFileIsAccessDenied) {
  drives_.writeFile("c/RA/LOCKED.DAT", "x");
  ASSERT_EQ(::chmod(drives_.host("c/RA/LOCKED.DAT").c_str(), 0), 0);
  // Root reads every file: try as an ordinary user in a child process.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group is given up before the user, because a process that is no longer root may not
    // change its group. Exit code 99 marks a failure to drop the rights and cannot be mistaken for
    // kAccessDenied, which the parent expects.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    File f;
    ::_exit(f.open("LOCKED.DAT", Access::Read, Share::DenyNone));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), dosError::kAccessDenied);
}

// On Linux, writes to /dev/full fail as if the disk had no room left. The form of write with a
// count returns 0 and reports the shortfall through the count; the form without one treats a short
// write as kDiskWrite.
TEST_F(DosFile, FullDiskIsAShortCountOrAWriteError) {
  File f;
  ASSERT_EQ(f.create("/dev/full", Access::Write, Share::DenyNone), 0);
  // Starts at a value that cannot be right, so a count that write leaves untouched is noticed.
  std::size_t written = 99;
  EXPECT_EQ(f.write("abc", 3, written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(f.write("abc", 3), dosError::kDiskWrite);
}

// ---------------------------------------------------------------------------
// Binary files

TEST_F(DosFile, ReadWriteSeekSizeTruncate) {
  File f;
  ASSERT_EQ(f.create("DATA.BIN"), 0);
  ASSERT_EQ(f.write("0123456789", 10), 0);
  std::int64_t n = 0;
  EXPECT_EQ(f.size(n), 0);
  EXPECT_EQ(n, 10);
  ASSERT_EQ(f.seek(4), 0);
  char buf[8] = {};
  std::size_t got = 0;
  // Six bytes are left after position 4, so asking for 8 with a count succeeds and reports 6.
  EXPECT_EQ(f.read(buf, 8, got), 0);
  EXPECT_EQ(std::string(buf, got), "456789");  // fewer only at the end
  EXPECT_EQ(f.seek(8), 0);
  EXPECT_EQ(f.read(buf, 4), dosError::kDiskRead);  // a whole block was asked for
  // The failed read has still moved the position: it started at 8 with two bytes left and now
  // stands at 10, the end of the file.
  EXPECT_EQ(f.position(n), 0);
  EXPECT_EQ(n, 10);
  // The new size is the argument and not the current position, which is 10 here; "012" remains.
  EXPECT_EQ(f.truncate(3), 0);
  EXPECT_EQ(f.seek(-1), dosError::kAccessDenied);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(drives_.readFile("c/RA/DATA.BIN"), "012");
}

TEST_F(DosFile, OpenAndCreateMatchNamesWithoutCase) {
  drives_.writeFile("c/RA/KIVO.#$$", "old request list");
  File f;
  ASSERT_EQ(f.open("kivo.#$$", Access::Read, Share::DenyNone), 0);
  // The name asked for is in lower case, but hostPath() gives the spelling found on disk.
  EXPECT_EQ(f.hostPath(), drives_.host("c/RA/KIVO.#$$"));
  f.close();

  ASSERT_EQ(f.create("kivo.#$$", Access::Write, Share::DenyWrite), 0);
  ASSERT_EQ(f.write("NEW", 3), 0);
  ASSERT_EQ(f.close(), 0);
  std::vector<DirEntry> entries;
  ASSERT_EQ(listDirectory("C:\\RA", "*.*", entries), 0);
  ASSERT_EQ(entries.size(), 1u);  // replaced, never a second file
  // Creating over an existing file keeps the old spelling of its name, although the call used
  // lower case.
  EXPECT_EQ(entries[0].name, "KIVO.#$$");
  EXPECT_EQ(drives_.readFile("c/RA/KIVO.#$$"), "NEW");
}

// Covers both branches: an existing file is opened without being emptied, under a name in other
// case, and a missing one is made.
TEST_F(DosFile, OpenOrCreateKeepsAnExistingFile) {
  drives_.writeFile("c/RA/COUNT.DAT", "keep");
  File f;
  ASSERT_EQ(f.openOrCreate("count.dat"), 0);
  f.close();
  EXPECT_EQ(drives_.readFile("c/RA/COUNT.DAT"), "keep");
  ASSERT_EQ(f.openOrCreate("NEW.DAT"), 0);
  f.close();
  EXPECT_TRUE(drives_.exists("c/RA/NEW.DAT"));
}

// The same file is named in other case, by its full DOS path and by its host path. A name that
// does not exist is simply not the same file, with no error to handle.
TEST_F(DosFile, IsSameFileSeesThroughOtherNames) {
  drives_.writeFile("c/RA/A.TXT", "x");
  drives_.writeFile("c/RA/B.TXT", "y");
  File f;
  ASSERT_EQ(f.open("A.TXT", Access::Read, Share::DenyNone), 0);
  EXPECT_TRUE(f.isSameFile("a.txt"));
  EXPECT_TRUE(f.isSameFile("C:\\RA\\A.TXT"));
  EXPECT_TRUE(f.isSameFile(drives_.host("c/RA/A.TXT")));
  EXPECT_FALSE(f.isSameFile("B.TXT"));
  EXPECT_FALSE(f.isSameFile("MISSING.TXT"));
}

// ---------------------------------------------------------------------------
// Record files

TEST_F(DosFile, RecordsReadWriteAndCount) {
  // Ten bytes with records of four: two whole records and a tail of two bytes.
  drives_.writeFile("c/RA/USERON.BBS", std::string("AAAABBBBCC", 10));
  RecordFile<4> f;
  ASSERT_EQ(f.open("USERON.BBS", Access::ReadWrite, Share::DenyNone), 0);
  std::uint32_t count = 0;
  EXPECT_EQ(f.count(count), 0);
  EXPECT_EQ(count, 2u);  // the cut-off tail is not a record
  Record<4> rec;
  // Records count from 0, so record 1 starts at byte 4.
  EXPECT_EQ(f.read(1, rec), 0);
  EXPECT_EQ(rec.chars(0, 4), "BBBB");
  EXPECT_EQ(f.read(2, rec), dosError::kDiskRead);  // two bytes only
  EXPECT_EQ(f.read(7, rec), dosError::kDiskRead);  // past the end
  // The reads above have moved the position, so it is set explicitly before readNext, which
  // carries on from wherever the file stands.
  EXPECT_EQ(f.seekRecord(0), 0);
  EXPECT_EQ(f.readNext(rec), 0);
  EXPECT_EQ(rec.chars(0, 4), "AAAA");
  EXPECT_EQ(f.readNext(rec), 0);
  EXPECT_EQ(rec.chars(0, 4), "BBBB");

  // The number is stored low byte first: 0x41, 0x42, 0x43, 0x44.
  rec.setU32(0, 0x44434241);  // "ABCD"
  // Record 3 starts at byte 12, but the file ends at byte 10. The gap is filled with two zero
  // bytes, so the file grows to 16 bytes and the cut-off tail becomes a whole record: 16 / 4 = 4.
  EXPECT_EQ(f.write(3, rec), 0);
  EXPECT_EQ(f.count(count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(drives_.readFile("c/RA/USERON.BBS"), std::string("AAAABBBBCC\0\0ABCD", 16));
}

// The low bits give the access (0 read, 1 write, 2 both) and the high digit the sharing: 1 denies
// all, 2 writing, 3 reading, 4 nothing. When the high digit is 0 the sharing follows from the
// access: 0x00 for reading denies writing, and 0x02 for both denies all.
TEST(OpenModeFromDos, DecodesAccessAndSharing) {
  struct Case {
    std::uint8_t mode;
    Access access;
    Share share;
  };
  const std::vector<Case> cases = {
      {0x20, Access::Read, Share::DenyWrite},     {0x10, Access::Read, Share::DenyAll},
      {0x11, Access::Write, Share::DenyAll},      {0x40, Access::Read, Share::DenyNone},
      {0x42, Access::ReadWrite, Share::DenyNone}, {0x30, Access::Read, Share::DenyRead},
      {0x00, Access::Read, Share::DenyWrite},     {0x02, Access::ReadWrite, Share::DenyAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    OpenMode m = openModeFromDos(c.mode);
    EXPECT_EQ(m.access, c.access);
    EXPECT_EQ(m.share, c.share);
  }
}

// ---------------------------------------------------------------------------
// Text files

std::vector<std::string> readLines(const std::string& name, LongLine mode) {
  TextFile t;
  std::vector<std::string> lines;
  EXPECT_EQ(t.openRead(name), 0);
  while (!t.eof()) {
    PString line;
    EXPECT_EQ(t.readLine(line, mode), 0);
    lines.push_back(line.str());
    if (lines.size() > 100) break;  // a reader that never ends
  }
  EXPECT_EQ(t.close(), 0);
  return lines;
}

TEST_F(DosFile, TextLinesFollowTheDosRules) {
  // Two letters make the cut visible: a line holds at most 255 characters, so the cut falls
  // exactly where the a's end and the b's begin.
  const std::string l300 = std::string(255, 'a') + std::string(45, 'b');
  const std::string l255 = std::string(255, 'c');
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> skip;   // LongLine::Skip
    std::vector<std::string> split;  // LongLine::Split
  };
  const std::vector<Case> cases = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}, {"one", "two"}},
      {"LF alone", "one\ntwo\n", {"one", "two"}, {"one", "two"}},
      {"CR alone", "one\rtwo", {"one", "two"}, {"one", "two"}},
      {"no last line end", "one\r\ntwo", {"one", "two"}, {"one", "two"}},
      {"empty lines", "\r\n\r\nx\r\n", {"", "", "x"}, {"", "", "x"}},
      {"empty file", "", {}, {}},
      {"byte 26 ends the text", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}, {"one", "tw"}},
      {"byte 26 first",
       "\x1A"
       "one\r\n",
       {},
       {}},
      {"300 characters",
       l300 + "\r\nnext\r\n",
       {std::string(255, 'a'), "next"},
       {std::string(255, 'a'), std::string(45, 'b'), "next"}},
      {"exactly 255", l255 + "\r\nnext", {l255, "next"}, {l255, "next"}},
      {"long last line",
       l300,
       {std::string(255, 'a')},
       {std::string(255, 'a'), std::string(45, 'b')}},
      {"bytes above 127", "\xC9\xCD\xBB\r\n", {"\xC9\xCD\xBB"}, {"\xC9\xCD\xBB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drives_.writeFile("c/RA/T.TXT", c.bytes);
    // Both modes read the same bytes. Skip drops what is left of a long line, so 300 characters
    // give one line of 255; Split returns the remaining 45 as a line of their own. A line of
    // exactly 255 must not leave an empty line behind in either mode.
    EXPECT_EQ(readLines("t.txt", LongLine::Skip), c.skip);
    EXPECT_EQ(readLines("t.txt", LongLine::Split), c.split);
  }
}

TEST_F(DosFile, ReadCharGivesRawBytesThenByte26ForEver) {
  // The length is given explicitly, and the literal is split so that the b is not taken as another
  // hex digit of \x1A.
  drives_.writeFile("c/RA/MENU.ANS", std::string("a\r\n\x1A"
                                                 "b",
                                                 5));
  TextFile t;
  ASSERT_EQ(t.openRead("MENU.ANS"), 0);
  std::string got;
  // Reads six times from a file of five bytes. The first three come back raw, line end included;
  // the mark is then repeated and the b behind it is never reached.
  for (int i = 0; i < 6; ++i) {
    std::uint8_t b = 0;
    ASSERT_EQ(t.readChar(b), 0);
    got += static_cast<char>(b);
  }
  EXPECT_EQ(got, std::string("a\r\n\x1A\x1A\x1A", 6));
  EXPECT_TRUE(t.eof());
  PString line = "x";
  EXPECT_EQ(t.readLine(line), 0);
  EXPECT_EQ(line, "");

  drives_.writeFile("c/RA/EMPTY.ASC", "");
  // The TextFile is still open on MENU.ANS at its end; opening another file must start afresh and
  // not carry the end state over.
  ASSERT_EQ(t.openRead("EMPTY.ASC"), 0);
  std::uint8_t b = 0;
  EXPECT_EQ(t.readChar(b), 0);
  EXPECT_EQ(b, 26);
}

// Creating empties the old file, and write() leaves the line open, so "TOOL" and ".ZIP" form one
// line. An open file used in the wrong direction gives kNotOpenForInput or kNotOpenForOutput;
// after close the same calls give kFileNotOpen.
TEST_F(DosFile, WritingUsesCrLfAndCreateEmpties) {
  drives_.writeFile("c/RA/FILES.LST", "old contents that must go");
  TextFile t;
  ASSERT_EQ(t.create("files.lst"), 0);
  EXPECT_EQ(t.writeLine("GAME.ZIP"), 0);
  EXPECT_EQ(t.write("TOOL"), 0);
  EXPECT_EQ(t.writeLine(".ZIP"), 0);
  PString line;
  EXPECT_EQ(t.readLine(line), dosError::kNotOpenForInput);
  EXPECT_EQ(t.close(), 0);
  EXPECT_EQ(drives_.readFile("c/RA/FILES.LST"), "GAME.ZIP\r\nTOOL.ZIP\r\n");

  ASSERT_EQ(t.openRead("FILES.LST"), 0);
  EXPECT_EQ(t.writeLine("x"), dosError::kNotOpenForOutput);
  EXPECT_EQ(t.close(), 0);
  EXPECT_EQ(t.close(), dosError::kFileNotOpen);
  EXPECT_EQ(t.readLine(line), dosError::kFileNotOpen);
}

TEST_F(DosFile, TextWriteBiggerThanTheBufferArrivesWhole) {
  TextFile t;
  ASSERT_EQ(t.create("BIG.TXT"), 0);
  // The 500 lines come to 14890 bytes with their line ends. The running number in each line makes
  // a lost, repeated or misplaced block show up in the comparison.
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(20, '.');
    ASSERT_EQ(t.writeLine(line), 0);
    expected += line + "\r\n";
  }
  // The file is compared after close, since text may still wait in the buffer until then.
  ASSERT_EQ(t.close(), 0);
  EXPECT_EQ(drives_.readFile("c/RA/BIG.TXT"), expected);
}

// Appending first cuts the text at byte 26, then adds CR LF if what remains does not end in a line
// end, and then writes. An empty remainder gets no extra line end.
TEST_F(DosFile, AppendCutsAtByte26AndEndsAnUnfinishedLine) {
  // Used to place the mark at the edge of the searched range, the last 128 bytes. A mark followed
  // by 127 bytes is found and cut; with one more byte behind it, it is out of reach and stays in
  // the text.
  const std::string z127(127, 'z');
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // after appending the line "NEW"
  };
  const std::vector<Case> cases = {
      {"empty", "", "NEW\r\n"},
      {"ends in CR LF", "A\r\n", "A\r\nNEW\r\n"},
      {"ends in LF", "A\n", "A\nNEW\r\n"},
      {"unfinished last line", "A", "A\r\nNEW\r\n"},
      {"mark after a line end", "A\r\n\x1A", "A\r\nNEW\r\n"},
      {"mark after an unfinished line", "A\x1A", "A\r\nNEW\r\n"},
      {"cut at the first mark", "A\r\n\x1Ajunk\x1A", "A\r\nNEW\r\n"},
      {"only a mark", "\x1A", "NEW\r\n"},
      {"mark 128 bytes from the end", "Q\x1A" + z127, "Q\r\nNEW\r\n"},
      {"mark 129 bytes from the end",
       "\x1A"
       "z" +
           z127,
       "\x1A"
       "z" +
           z127 + "\r\nNEW\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drives_.writeFile("c/RA/FILES.BBS", c.before);
    TextFile t;
    ASSERT_EQ(t.append("files.bbs"), 0);
    EXPECT_EQ(t.writeLine("NEW"), 0);
    EXPECT_EQ(t.close(), 0);
    EXPECT_EQ(drives_.readFile("c/RA/FILES.BBS"), c.after);
  }
}

// append() reports a missing file, while appendOrCreate() makes it. The second round uses lower
// case and must add to the same file, not start another.
TEST_F(DosFile, AppendNeedsTheFileAppendOrCreateMakesIt) {
  TextFile t;
  EXPECT_EQ(t.append("KIVO.LOG"), dosError::kFileNotFound);
  ASSERT_EQ(t.appendOrCreate("KIVO.LOG"), 0);
  EXPECT_EQ(t.writeLine("> first"), 0);
  EXPECT_EQ(t.close(), 0);
  ASSERT_EQ(t.appendOrCreate("kivo.log"), 0);
  EXPECT_EQ(t.writeLine("> second"), 0);
  EXPECT_EQ(t.close(), 0);
  EXPECT_EQ(drives_.readFile("c/RA/KIVO.LOG"), "> first\r\n> second\r\n");
}

// ---------------------------------------------------------------------------
// Sharing between processes

// Runs `attempt` in a child process; its result is the child's exit code.
template <class F>
int inChild(F attempt) {
  // The child works on a copy of the parent's memory, so an attempt can use captured variables but
  // hands back nothing except its exit code. An exit code keeps eight bits, enough for the DOS
  // numbers used here. _exit skips the cleanup of the state copied from the parent, and -1 means
  // the child did not exit normally.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(attempt());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The check runs both ways: the newcomer must not do what the holder denies, nor deny what the
// holder is already doing. A holder that writes and denies nothing still stops a reader with
// DenyWrite. A holder that just reads does not stop a writer with DenyWrite, as it does no
// writing.
TEST_F(DosFile, SharingModesHoldBetweenProcesses) {
  drives_.writeFile("c/RA/EXITINFO.BBS", "record");
  struct Case {
    OpenMode holder;
    OpenMode other;
    int result;
  };
  const std::vector<Case> cases = {
      {{Access::Read, Share::DenyWrite}, {Access::Read, Share::DenyNone}, 0},
      {{Access::Read, Share::DenyWrite}, {Access::Read, Share::DenyWrite}, 0},
      {{Access::Read, Share::DenyWrite}, {Access::Write, Share::DenyNone}, 5},
      {{Access::Read, Share::DenyWrite}, {Access::ReadWrite, Share::DenyNone}, 5},
      {{Access::Read, Share::DenyAll}, {Access::Read, Share::DenyNone}, 5},
      {{Access::Write, Share::DenyAll}, {Access::Read, Share::DenyNone}, 5},  // write-only holder
      {{Access::Write, Share::DenyNone}, {Access::Read, Share::DenyWrite}, 5},
      {{Access::Write, Share::DenyNone}, {Access::Read, Share::DenyNone}, 0},
      {{Access::ReadWrite, Share::DenyNone}, {Access::Write, Share::DenyNone}, 0},
      {{Access::Read, Share::DenyNone}, {Access::ReadWrite, Share::DenyAll}, 5},
      {{Access::Read, Share::DenyNone}, {Access::Write, Share::DenyRead}, 5},
      {{Access::Read, Share::DenyNone}, {Access::Write, Share::DenyWrite}, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    File holder;
    ASSERT_EQ(holder.open("EXITINFO.BBS", c.holder), 0);
    EXPECT_EQ(inChild([&] {
                File other;
                return other.open("exitinfo.bbs", c.other);
              }),
              c.result);
    holder.close();
    // The same open succeeds once the holder has closed, which shows that the refusal came from
    // the sharing and not from the file itself.
    EXPECT_EQ(inChild([&] {
                File other;
                return other.open("exitinfo.bbs", c.other);
              }),
              0);
  }
}

// Creating empties an existing file, so the sharing conflict has to be found before anything is
// cut. Checking for error 5 alone would not show this, hence the contents are read after each
// refusal.
TEST_F(DosFile, CreateNeverCutsAFileInUseElsewhere) {
  drives_.writeFile("c/RA/EXITINFO.BBS", "caller record");
  File holder;
  ASSERT_EQ(holder.open("EXITINFO.BBS", Access::Read, Share::DenyAll), 0);
  EXPECT_EQ(inChild([] {
              File other;
              return other.create("EXITINFO.BBS");
            }),
            5);
  EXPECT_EQ(drives_.readFile("c/RA/EXITINFO.BBS"), "caller record");
  // Two opens in one process are separate opens too.
  File again;
  EXPECT_EQ(again.create("exitinfo.bbs"), 5);
  EXPECT_EQ(drives_.readFile("c/RA/EXITINFO.BBS"), "caller record");
}

TEST_F(DosFile, AConflictingOpenWaitsForTheHolderToLetGo) {
  drives_.writeFile("c/RA/RA.LOG", "");
  // The child sends one byte through this pipe once it has the log open, so the parent cannot try
  // its own append too early and miss the conflict.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    TextFile log;
    if (log.append("RA.LOG") != 0) ::_exit(1);
    // The child keeps the log open for another 50 ms after its signal. Exit codes 1 and 2 mark its
    // own failures, and otherwise the result of close() is passed on.
    log.writeLine("child");
    char c = 'x';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    ::usleep(50 * 1000);
    ::_exit(log.close());
  }
  ::close(ready[1]);
  // The parent has closed its writing end, so if the child dies early this read returns 0 and the
  // test fails instead of hanging.
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  // Far longer than the 50 ms the child holds the file, so the append below should succeed by
  // waiting.
  setSharingWaitMs(5000);
  TextFile log;
  EXPECT_EQ(log.append("RA.LOG"), 0);
  EXPECT_EQ(log.writeLine("parent"), 0);
  EXPECT_EQ(log.close(), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's line must come second: the end of the file has to be looked up after the wait, or
  // it would overwrite what the child wrote in the meantime.
  EXPECT_EQ(drives_.readFile("c/RA/RA.LOG"), "child\r\nparent\r\n");
}

// ---------------------------------------------------------------------------
// Directory helpers

TEST(WildcardMatch, DosPatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const std::vector<Case> cases = {
      {"*.*", "GAME.ZIP", true},
      {"*.*", "README", true},
      {"*.ZIP", "game.zip", true},
      {"*.ZIP", "GAME.ARJ", false},
      {"G?ME.*", "GAME.ZIP", true},
      {"G?ME.*", "GME.ZIP", false},
      {"README.*", "README", true},
      {"README.*", "READMEX", false},
      {"*", "A.B.C", true},
      {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxBxx", false},
      {"", "ANY", true},
      {"FILES.BBS", "files.bbs", true},
      {"?", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match);
  }
}

TEST_F(DosFile, ListDirectoryMatchesAndSorts) {
  drives_.makeDir("c/FILES/SUB");
  drives_.writeFile("c/FILES/b.zip", "12");
  drives_.writeFile("c/FILES/A.ZIP", "1");
  drives_.writeFile("c/FILES/files.bbs", "");
  std::vector<DirEntry> entries;
  ASSERT_EQ(listDirectory("c:\\files\\", "*.zip", entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  // b.zip was written first, so this order comes from the sorting.
  EXPECT_EQ(entries[0].name, "A.ZIP");
  EXPECT_EQ(entries[1].name, "b.zip");
  EXPECT_EQ(entries[1].size, 2);
  // A path without a drive letter is taken from the root of the current drive, here C.
  ASSERT_EQ(listDirectory("\\FILES", "*.*", entries), 0);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "A.ZIP");
  EXPECT_TRUE(entries[0].size == 1 && !entries[0].isDirectory);
  // Upper case sorts before lower case, so SUB stands ahead of b.zip, and directories are mixed in
  // with the files. The count of four leaves no room for "." and "..".
  EXPECT_EQ(entries[1].name, "SUB");
  EXPECT_TRUE(entries[1].isDirectory);
  EXPECT_EQ(listDirectory("\\NOWHERE", "*.*", entries), dosError::kPathNotFound);
  // The vector still held four entries from the listing before; a failed listing must not leave
  // them there.
  EXPECT_TRUE(entries.empty());
}

TEST_F(DosFile, ExistsRemoveRenameMakeDirectory) {
  drives_.writeFile("c/RA/FILES.BAK", "new catalogue");
  drives_.writeFile("c/RA/FILES.BBS", "old catalogue");
  // The two questions exclude each other: a directory is not a file for fileExists, nor a file a
  // directory for directoryExists.
  EXPECT_TRUE(fileExists("files.bbs"));
  EXPECT_FALSE(directoryExists("files.bbs"));
  EXPECT_TRUE(directoryExists("C:\\RA"));
  EXPECT_TRUE(directoryExists("C:\\"));
  EXPECT_FALSE(fileExists("C:\\RA"));
  DirEntry info;
  EXPECT_EQ(fileInfo("FILES.BBS", info), 0);
  // "old catalogue" has 13 characters.
  EXPECT_EQ(info.size, 13);
  EXPECT_EQ(fileInfo("NONE.BBS", info), dosError::kFileNotFound);
  EXPECT_EQ(fileInfo("NODIR\\NONE.BBS", info), dosError::kPathNotFound);

  EXPECT_EQ(renameFile("files.bak", "files.bbs"), 0);  // replaces FILES.BBS, no second file
  EXPECT_EQ(drives_.readFile("c/RA/FILES.BBS"), "new catalogue");
  EXPECT_FALSE(drives_.exists("c/RA/FILES.BAK"));
  // The host tree tells upper and lower case apart here, so this shows that the replaced file kept
  // its spelling FILES.BBS.
  EXPECT_FALSE(drives_.exists("c/RA/files.bbs"));
  EXPECT_EQ(renameFile("files.bak", "x"), dosError::kFileNotFound);
  // The source exists this time, so the error comes from the missing target directory.
  EXPECT_EQ(renameFile("files.bbs", "NODIR\\x"), dosError::kPathNotFound);

  EXPECT_EQ(removeFile("Files.Bbs"), 0);
  EXPECT_FALSE(fileExists("FILES.BBS"));
  EXPECT_EQ(removeFile("FILES.BBS"), dosError::kFileNotFound);
  EXPECT_EQ(removeFile("NODIR\\FILES.BBS"), dosError::kPathNotFound);
  // removeFile refuses a directory with the same number that opening one gives.
  EXPECT_EQ(removeFile("C:\\RA"), dosError::kAccessDenied);

  EXPECT_EQ(makeDirectory("C:\\UPLOADS"), 0);
  EXPECT_TRUE(directoryExists("c:\\uploads"));
  // An existing directory is an error and not a quiet success, and a missing parent such as C:\A
  // is not created along the way.
  EXPECT_EQ(makeDirectory("C:\\UPLOADS"), dosError::kAccessDenied);
  EXPECT_EQ(makeDirectory("C:\\A\\B"), dosError::kPathNotFound);
}

}  // namespace
}  // namespace kivo
