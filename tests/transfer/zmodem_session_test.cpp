// ZMODEM sessions with real lrzsz on both ends: our sz/rz behind the relay,
// the caller's rz/sz behind a relay of its own, over a socket pair (telnet or
// raw) and over a pty pair as a serial line.
#include "transfer/zmodem_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <thread>

#include "fakes/fake_zmodem_caller.h"
#include "fakes/small_file_system.h"
#include "platform/clock.h"
#include "platform/transfer/transfer_relay.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::CallerRun;
using testing::ZmodemCaller;

// A missing file reads as an empty string, so a comparison with non-empty data also catches a file
// that never arrived.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent directories first. The stream is a temporary that closes at the end of its
// statement, so the data is flushed before the caller starts.
void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The mask keeps
// the low 8 bits, so control characters and 0xFF turn up in the data too.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Sorted because directory iteration has no defined order. Names beginning with a dot are listed
// as well, so a leftover temporary file would fail the comparisons.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

enum class Wire { Telnet, Raw, Pty };

// GoogleTest finds this by argument lookup and prints the wire's name in failure messages instead
// of raw bytes.
void PrintTo(Wire w, std::ostream* os) {
  *os << (w == Wire::Telnet ? "telnet" : w == Wire::Raw ? "raw" : "pty");
}

// One line between our side (a LineSetting) and the caller's descriptor.
struct TestLine {
  LineSetting setting;
  // -1 means not open or already closed. A test that closes the descriptor itself must put -1
  // back, or the destructor closes the same number again.
  int callerFd = -1;
  int ourFd = -1;  // the socket end, or the pty slave held open
  bool telnet = false;

  // A pty gives the caller the master, while our side gets the slave's path and opens it by name
  // like a serial device. The other two wires are a socket pair whose second end is handed over as
  // a descriptor; they differ in the line kind and in the telnet flag the caller is given.
  explicit TestLine(Wire wire) {
    if (wire == Wire::Pty) {
      callerFd = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(callerFd);
      unlockpt(callerFd);
      std::string slave = ptsname(callerFd);
      // Keeping the slave open here matters on Linux, where reads on the master fail with EIO
      // while nobody has the slave open. The caller may start before our side has opened the
      // device.
      ourFd = open(slave.c_str(), O_RDWR | O_NOCTTY);
      // Raw mode turns off echo, line editing and newline translation, which would otherwise
      // change the binary data or send it back to the caller.
      termios t{};
      tcgetattr(ourFd, &t);
      cfmakeraw(&t);
      tcsetattr(ourFd, TCSANOW, &t);
      setting.kind = LineKind::Serial;
      setting.device = slave;
      return;
    }
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    callerFd = sv[0];
    ourFd = sv[1];
    telnet = wire == Wire::Telnet;
    setting.kind = telnet ? LineKind::TelnetFd : LineKind::RawFd;
    setting.fd = ourFd;
  }
  ~TestLine() {
    if (callerFd >= 0) close(callerFd);
    if (ourFd >= 0) close(ourFd);
  }
};

class ZmodemSession : public ::testing::TestWithParam<Wire> {
 protected:
  void SetUp() override {
    if (!testing::lrzszAvailable()) GTEST_SKIP() << "sz/rz (lrzsz) not installed";
    // Has to be a writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kivo-zmodem-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "files");
    fs::create_directories(root_ / "bbs" / "upload");
    fs::create_directories(root_ / "caller" / "in");
    fs::create_directories(root_ / "caller" / "out" / "deep");
  }
  void TearDown() override {
    // The path is still empty when SetUp skipped before making the directory, since TearDown runs
    // after a skip too.
    if (!root_.empty()) fs::remove_all(root_);
  }

  ZmodemRequest request(const TestLine& line) {
    ZmodemRequest r;
    r.line = line.setting;
    r.uploadHostDirectory = (root_ / "bbs" / "upload").string();
    r.uploadDosDirectory = "C:\\BBS\\UPLOAD\\";
    r.deadlineMs = systemClock().monotonicMs() + 30000;
    r.uploadIdleMs = 10000;
    return r;
  }

  // Files are offered in the order of the calls, and the tests match the results by that same
  // order.
  void offer(ZmodemRequest& r, const std::string& name, const std::string& data) {
    writeFile(root_ / "files" / name, data);
    r.downloads.push_back({(root_ / "files" / name).string(), "C:\\FILES\\" + name});
  }

  // Runs the session with the caller's part in a thread.
  ZmodemOutcome session(const ZmodemRequest& r, const std::function<void()>& caller) {
    std::thread t(caller);
    ZmodemOutcome out = runZmodemSession(r, systemClock());
    t.join();
    return out;
  }

  fs::path root_;
};

// A whole session in both directions: two downloads and then one upload, with the contents, the
// records and the stored file's permissions checked.
TEST_P(ZmodemSession, DownloadsArriveByteIdenticalAndAnUploadIsMovedIn) {
  TestLine line(GetParam());
  ZmodemRequest r = request(line);
  std::string data = randomBytes(150000, 7);
  // 0xFF is the telnet command byte and has to be doubled on a telnet line, so a file made of
  // nothing else exercises that escaping in every byte. The upload below ends in a run of them for
  // the other direction.
  std::string ff(70000, '\xff');
  offer(r, "GAME.ZIP", data);
  offer(r, "FF.BIN", ff);
  std::string upload = randomBytes(50000, 9) + std::string(5000, '\xff');
  writeFile(root_ / "caller" / "out" / "UP.DAT", upload);

  CallerRun got, sent;
  ZmodemOutcome out = session(r, [&] {
    ZmodemCaller caller(line.callerFd, line.telnet);
    // The caller receives before it sends, because the session does its downloads first and then
    // waits for uploads.
    got = caller.receive((root_ / "caller" / "in").string());
    sent = caller.send({"UP.DAT"}, (root_ / "caller" / "out").string());
  });

  ASSERT_TRUE(out.lineOpened) << out.error;
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(readFile(root_ / "caller" / "in" / "GAME.ZIP"), data);
  EXPECT_EQ(readFile(root_ / "caller" / "in" / "FF.BIN"), ff);
  EXPECT_EQ(readFile(root_ / "bbs" / "upload" / "UP.DAT"), upload);
  // The exact listing also shows that no temporary name stays behind beside the upload.
  EXPECT_EQ(namesIn(root_ / "bbs" / "upload"), std::vector<std::string>{"UP.DAT"});
  EXPECT_EQ(got.exitCode, 0) << got.messages;
  EXPECT_EQ(sent.exitCode, 0) << sent.messages;

  ASSERT_EQ(out.files.size(), 3u);
  EXPECT_EQ(out.files[0].direction, 'S');
  EXPECT_EQ(out.files[0].status, ZmodemStatus::Completed);
  EXPECT_EQ(out.files[0].dosPath, "C:\\FILES\\GAME.ZIP");
  EXPECT_EQ(out.files[0].size, data.size());
  EXPECT_GT(out.files[0].cps, 0u);
  EXPECT_EQ(out.files[1].status, ZmodemStatus::Completed);
  EXPECT_EQ(out.files[1].size, ff.size());
  EXPECT_EQ(out.files[2].direction, 'R');
  EXPECT_EQ(out.files[2].status, ZmodemStatus::Completed);
  EXPECT_EQ(out.files[2].dosPath, "C:\\BBS\\UPLOAD\\UP.DAT");
  EXPECT_EQ(out.files[2].hostPath, (root_ / "bbs" / "upload" / "UP.DAT").string());
  EXPECT_EQ(out.files[2].size, upload.size());
  struct stat st {};
  ASSERT_EQ(stat(out.files[2].hostPath.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, everybody
  // may read.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_P(ZmodemSession, NamesThatLeaveHideOrExistArriveNowhere) {
  TestLine line(GetParam());
  ZmodemRequest r = request(line);
  // Differs from the caller's EXIST.TXT in case alone, so a plain host lookup of that name would
  // miss the clash.
  writeFile(root_ / "bbs" / "upload" / "exist.txt", "the sysop's own");
  // The caller sends from caller/out/deep, so ../x is a real file for it. Joined unchanged to
  // bbs/upload, the same name would land in bbs, which is why bbs is listed at the end.
  writeFile(root_ / "caller" / "out" / "x", "climbs out");
  writeFile(root_ / "caller" / "out" / "deep" / ".hidden", "hidden");
  writeFile(root_ / "caller" / "out" / "deep" / "EXIST.TXT", "replacement");
  writeFile(root_ / "caller" / "out" / "deep" / "OK.TXT", "fine");

  // rz ends its session at a refused name, so each goes in a batch of its own.
  std::vector<CallerRun> runs;
  std::vector<ZmodemOutcome> outs;
  // The -f option makes sz send the path as given; without it the ../ would be stripped before the
  // name reached us.
  for (const std::vector<std::string>& files :
       {std::vector<std::string>{"OK.TXT", "EXIST.TXT"}, {"-f", "../x"}, {".hidden"}}) {
    TestLine l(GetParam());
    ZmodemRequest rr = request(l);
    outs.push_back(session(rr, [&] {
      ZmodemCaller caller(l.callerFd, l.telnet);
      runs.push_back(caller.send(files, (root_ / "caller" / "out" / "deep").string()));
    }));
  }
  ASSERT_EQ(outs[0].files.size(), 2u);
  EXPECT_EQ(outs[0].files[0].status, ZmodemStatus::Completed);
  EXPECT_EQ(outs[0].files[1].status, ZmodemStatus::Refused);
  EXPECT_EQ(outs[0].files[1].dosPath, "C:\\BBS\\UPLOAD\\EXIST.TXT");
  // A refused file has no host path, since nothing was stored for it.
  EXPECT_EQ(outs[0].files[1].hostPath, "");
  ASSERT_EQ(outs[1].files.size(), 1u);
  EXPECT_EQ(outs[1].files[0].status, ZmodemStatus::Refused);
  // The two dots and the slash each become an underscore and x becomes upper case, so ../x is
  // recorded as ___X, a name inside the upload directory.
  EXPECT_EQ(outs[1].files[0].dosPath, "C:\\BBS\\UPLOAD\\___X");
  ASSERT_EQ(outs[2].files.size(), 1u);
  EXPECT_EQ(outs[2].files[0].status, ZmodemStatus::Refused);

  EXPECT_EQ(namesIn(root_ / "bbs" / "upload"), (std::vector<std::string>{"OK.TXT", "exist.txt"}));
  EXPECT_EQ(readFile(root_ / "bbs" / "upload" / "exist.txt"), "the sysop's own");
  EXPECT_EQ(namesIn(root_ / "bbs"), std::vector<std::string>{"upload"});
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_P(ZmodemSession, ADownloadCancelledByTheCallerIsAbortedAndTheRestNotSent) {
  TestLine line(GetParam());
  ZmodemRequest r = request(line);
  // Far more than the buffers between the two programs hold, so the cancel
  // comes in the middle of the file.
  offer(r, "BIG.BIN", randomBytes(3000000, 3));
  offer(r, "NEXT.BIN", randomBytes(1000, 4));
  const std::int64_t start = systemClock().monotonicMs();
  ZmodemOutcome out = session(r, [&] {
    ZmodemCaller caller(line.callerFd, line.telnet);
    caller.receive((root_ / "caller" / "in").string(), 100000);
  });
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].status, ZmodemStatus::Aborted);
  EXPECT_EQ(out.files[0].dosPath, "C:\\FILES\\BIG.BIN");
  EXPECT_LT(out.files[0].size, 3000000u);
  EXPECT_EQ(out.notSent, std::vector<std::string>{"C:\\FILES\\NEXT.BIN"});
  EXPECT_TRUE(namesIn(root_ / "bbs" / "upload").empty());
  // The caller's cancel was the skip of both directions: no rz waited for
  // uploads (its idle limit is 10 s here).
  EXPECT_TRUE(out.skipped);
  EXPECT_LT(systemClock().monotonicMs() - start, 8000);
}

// The caller presses Ctrl-X five times in the middle of the downloads, as
// the hint says: the downloads stop and no receiver is started.
TEST_P(ZmodemSession, OneSkipDuringTheDownloadsEndsBothDirections) {
  TestLine line(GetParam());
  ZmodemRequest r = request(line);
  r.uploadIdleMs = 60000;
  offer(r, "BIG.BIN", randomBytes(3000000, 13));
  offer(r, "TWO.BIN", randomBytes(1000, 14));
  const std::int64_t start = systemClock().monotonicMs();
  ZmodemOutcome out = session(r, [&] {
    ZmodemCaller caller(line.callerFd, line.telnet);
    // The caller's terminal takes the download with SIGKILL on its rz (no
    // cancel of its own), then the caller types the five Ctrl-X.
    caller.setStopSignal(SIGKILL);
    caller.receive((root_ / "caller" / "in").string(), 100000);
    caller.type(std::string(5, '\x18'));
    caller.drainQuiet(300, 10000);
  });
  EXPECT_TRUE(out.skipped);
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].status, ZmodemStatus::Aborted);
  EXPECT_EQ(out.notSent, std::vector<std::string>{"C:\\FILES\\TWO.BIN"});
  EXPECT_LT(systemClock().monotonicMs() - start, 15000) << "no rz waited a minute for uploads";
}

// zssh's sz never sends the "OO" after the receiver's ZFIN, so rz would
// send its ZFIN twice more, ten seconds apart, onto the caller's screen.
// Either way the session ends about a second after the upload, the file is
// kept, and nothing of rz reaches the caller after its sz has ended.
TEST_P(ZmodemSession, AnUploadEndsOnTimeWhetherOrNotTheCallerSaysOverAndOut) {
  for (bool says : {true, false}) {
    SCOPED_TRACE(says ? "with OO" : "without OO");
    TestLine line(GetParam());
    ZmodemRequest r = request(line);
    r.uploadIdleMs = 60000;
    const std::string upload = randomBytes(40000, says ? 21 : 22);
    const std::string name = says ? "SAYS.DAT" : "SILENT.DAT";
    writeFile(root_ / "caller" / "out" / name, upload);
    std::int64_t senderEnded = 0;
    CallerRun sent;
    std::string after;
    std::int64_t sessionEnded = 0;
    std::thread callerThread([&] {
      ZmodemCaller caller(line.callerFd, line.telnet);
      caller.setSaysOverAndOut(says);
      sent = caller.send({name}, (root_ / "caller" / "out").string());
      senderEnded = systemClock().monotonicMs();
      // What reaches the caller's screen after its sz has ended.
      const std::size_t from = caller.screen().size();
      caller.waitFor("never comes", from, 3000);
      after = caller.screen().substr(from);
    });
    ZmodemOutcome out = runZmodemSession(r, systemClock());
    sessionEnded = systemClock().monotonicMs();
    callerThread.join();
    EXPECT_EQ(sent.exitCode, 0) << sent.messages;
    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files[0].status, ZmodemStatus::Completed) << out.files[0].note;
    EXPECT_EQ(readFile(root_ / "bbs" / "upload" / name), upload);
    EXPECT_LT(sessionEnded - senderEnded, 2500);
    EXPECT_EQ(after.find("B08"), std::string::npos) << after;
    EXPECT_EQ(after.find('\x18'), std::string::npos) << "no cancel sequence after a whole session";
  }
}

// The partial file must be gone as well as the record marked aborted, so the upload directory has
// to end up empty.
TEST_P(ZmodemSession, AnUploadCancelledByTheCallerLeavesNothing) {
  TestLine line(GetParam());
  ZmodemRequest r = request(line);
  writeFile(root_ / "caller" / "out" / "HALF.BIN", randomBytes(3000000, 5));
  ZmodemOutcome out = session(r, [&] {
    ZmodemCaller caller(line.callerFd, line.telnet);
    caller.send({"HALF.BIN"}, (root_ / "caller" / "out").string(), 100000);
  });
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].direction, 'R');
  EXPECT_EQ(out.files[0].status, ZmodemStatus::Aborted);
  EXPECT_TRUE(namesIn(root_ / "bbs" / "upload").empty());
}

// The upload directory on a 4 MB file system that must keep 2 MB free: rz
// is stopped when the file it is offered would go below that, and nothing
// of it is kept; a file that leaves enough arrives.
TEST_P(ZmodemSession, AnUploadThatWouldFillTheDiskIsStoppedAndNothingKept) {
  constexpr std::uint64_t kMb = 1024 * 1024;
  // With 4 MB in all and 2 MB to keep, the 2.5 MB file would leave about 1.5 MB and is aborted,
  // while the 0.5 MB file leaves about 3.5 MB and completes.
  struct Case {
    std::string name;
    std::size_t size;
    ZmodemStatus status;
  } cases[] = {
      {"BIG.BIN", 5 * kMb / 2, ZmodemStatus::Aborted},
      {"SMALL.BIN", kMb / 2, ZmodemStatus::Completed},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so the second one doesn't depend on space used by the first. The
    // caller's source file lies outside it and takes none of its room.
    SmallFileSystem disk((root_ / "bbs" / "upload").string(), 4 * kMb);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    TestLine line(GetParam());
    ZmodemRequest r = request(line);
    r.minimumFreeBytes = 2 * kMb;
    const std::string data = randomBytes(c.size, 11);
    writeFile(root_ / "caller" / "out" / c.name, data);
    ZmodemOutcome out = session(r, [&] {
      ZmodemCaller caller(line.callerFd, line.telnet);
      caller.send({c.name}, (root_ / "caller" / "out").string());
    });
    ASSERT_EQ(out.files.size(), 1u) << c.name;
    EXPECT_EQ(out.files[0].status, c.status) << c.name << ": " << out.files[0].note;
    if (c.status == ZmodemStatus::Completed) {
      EXPECT_EQ(namesIn(root_ / "bbs" / "upload"), std::vector<std::string>{c.name});
      EXPECT_EQ(readFile(root_ / "bbs" / "upload" / c.name), data);
    } else {
      // The limit is reported in KB: 2 MB is 2048 KB.
      EXPECT_NE(out.files[0].note.find("less than 2048 KB would stay free"), std::string::npos)
          << out.files[0].note;
      EXPECT_TRUE(namesIn(root_ / "bbs" / "upload").empty());
    }
  }
}

TEST_P(ZmodemSession, ALostLineStopsTheTransfer) {
  TestLine line(GetParam());
  ZmodemRequest r = request(line);
  offer(r, "BIG.BIN", randomBytes(2000000, 6));
  ZmodemOutcome out = session(r, [&] {
    ZmodemCaller caller(line.callerFd, line.telnet);
    // The caller's machine stops in the middle, and the line drops.
    caller.setStopSignal(SIGKILL);
    caller.receive((root_ / "caller" / "in").string(), 60000);
    // Closing the caller's end is what drops the line. The descriptor is then marked closed for
    // the destructor, as its number may be reused.
    close(line.callerFd);
    line.callerFd = -1;
  });
  EXPECT_TRUE(out.lineLost);
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].status, ZmodemStatus::Aborted);
  EXPECT_TRUE(namesIn(root_ / "bbs" / "upload").empty());
}

// Runs each parameterized test once per wire, with the wire's name as the last part of the test
// name.
INSTANTIATE_TEST_SUITE_P(Lines, ZmodemSession,
                         ::testing::Values(Wire::Telnet, Wire::Raw, Wire::Pty),
                         [](const ::testing::TestParamInfo<Wire>& testInfo) {
                           return testInfo.param == Wire::Telnet ? "Telnet"
                                  : testInfo.param == Wire::Raw  ? "Raw"
                                                                 : "Pty";
                         });

TEST(ZmodemSessionTime, TheDeadlineStopsAWaitingSender) {
  if (!testing::lrzszAvailable()) GTEST_SKIP() << "sz/rz (lrzsz) not installed";
  TestLine line(Wire::Raw);
  char tmpl[] = "/tmp/kivo-zmodem-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  writeFile(root / "A.BIN", "abc");
  fs::create_directories(root / "up");
  ZmodemRequest r;
  r.line = line.setting;
  r.downloads.push_back({(root / "A.BIN").string(), "C:\\A.BIN"});
  r.uploadHostDirectory = (root / "up").string();
  r.uploadDosDirectory = "C:\\UP\\";
  r.deadlineMs = systemClock().monotonicMs() + 300;  // the caller never answers
  ZmodemOutcome out = runZmodemSession(r, systemClock());
  EXPECT_TRUE(out.timedOut);
  for (const ZmodemFileResult& f : out.files) EXPECT_NE(f.status, ZmodemStatus::Completed);
  EXPECT_TRUE(namesIn(root / "up").empty());
  fs::remove_all(root);
}

TEST(ZmodemSessionLine, AnUnreachableLineIsReported) {
  LineSetting s;
  s.kind = LineKind::Serial;
  s.device = "/nonexistent/ttyS9";
  ZmodemRequest r;
  r.line = s;
  ZmodemOutcome out = runZmodemSession(r, systemClock());
  EXPECT_FALSE(out.lineOpened);
  EXPECT_NE(out.error.find("/nonexistent/ttyS9"), std::string::npos);
  EXPECT_TRUE(out.files.empty());
}

}  // namespace
}  // namespace kivo
