// Whole calls with real ZMODEM transfers: the real kivo in a kivo-mkbbs tree
// made with --zmodem, kivo-transfer running sz and rz on the caller's line,
// and the test playing the caller with real lrzsz behind a relay of its own
// (over a telnet socket line, a pty pair as a serial line, the connection
// a tcp-listen door accepted, and standard input and output).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "fakes/fake_zmodem_caller.h"
#include "platform/monitor/monitor_client.h"
#include "platform/monitor/monitor_protocol.h"
#include "records/ra_records.h"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;
using kivo::testing::ZmodemCaller;

constexpr std::string_view kRequestPrompt =
    "Enter the name(s) of the file(s) that you want to download";
constexpr std::string_view kStart = "Start bimodem on your site now...";
constexpr std::string_view kGoodbye = "KIVO v1.33 ";
// The hex headers a terminal starts its own program on: the sender's
// ZRQINIT (start rz) and the receiver's ZRINIT (start sz).
constexpr std::string_view kSenderStarts =
    "**\x18"
    "B00";
constexpr std::string_view kReceiverStarts =
    "**\x18"
    "B01";
constexpr int kWait = 30000;

enum class Wire { Telnet, Pty, TcpListen, Stdio };

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// Byte-identical contents, told without printing them.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << got.size() << " bytes instead of " << want.size() << ", first difference at " << at;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Every file of the tree whose name is `name`, wherever it is.
std::vector<std::string> findAll(const std::string& root, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() == name) found.push_back(e.path().string());
  }
  return found;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Connects to the door listening on the loopback's `port`; -1 otherwise.
int connectTo(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  close(s);
  return -1;
}

std::vector<std::string> withOptions(std::vector<std::string> first,
                                     const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

class ZmodemCall {
 public:
  explicit ZmodemCall(Wire wire, const std::vector<std::string>& options = {})
      : bbs(makeSampleBbs(withOptions({"--speed", "38400", "--zmodem"}, options))) {
    spawn = headlessDoor(bbs);
    spawn.unset = {"DSZLOG", "KIVO_COM2", "KIVO_COM3", "KIVO_COM4", "KIVO_KEYS", "KIVO_AUTO_START"};
    if (wire == Wire::TcpListen) {
      // The door picks the port and says which (see start()).
      spawn.env["KIVO_COM1"] = "tcp-listen:127.0.0.1:0";
      listening = true;
    } else if (wire == Wire::Telnet || wire == Wire::Stdio) {
      int sv[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
      callerFd = sv[0];
      doorFd = sv[1];
      if (wire == Wire::Telnet) {
        spawn.env["KIVO_COM1"] = "telnet-fd:" + std::to_string(kLineFd);
        spawn.fds.emplace_back(kLineFd, doorFd);
      } else {
        // A BBS that handles telnet itself and pipes the door's standard
        // input and output: bytes as they are.
        spawn.env["KIVO_COM1"] = "stdio";
        spawn.fds.emplace_back(0, doorFd);
        spawn.fds.emplace_back(1, doorFd);
      }
    } else {
      callerFd = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(callerFd);
      unlockpt(callerFd);
      std::string device = ptsname(callerFd);
      // Held open for the whole call, so the pty never hangs up between the
      // door letting the port go and the transfer program opening it.
      doorFd = open(device.c_str(), O_RDWR | O_NOCTTY);
      termios t{};
      tcgetattr(doorFd, &t);
      cfmakeraw(&t);
      tcsetattr(doorFd, TCSANOW, &t);
      spawn.env["KIVO_COM1"] = "serial:" + device;
    }
    if (wire != Wire::TcpListen) caller.emplace(callerFd, wire == Wire::Telnet);
    before = exitInfoOf(readFile(bbs.nodeFile("EXITINFO.BBS")));
  }
  ~ZmodemCall() {
    door.reset();
    if (callerFd >= 0) close(callerFd);
    if (doorFd >= 0) close(doorFd);
  }

  void start() {
    door.emplace(spawn);
    if (!spawn.fds.empty()) {
      close(doorFd);
      doorFd = -1;
    }
    if (listening) {
      const int port = portTheDoorWaitsOn(*door);
      ASSERT_GT(port, 0) << "the door did not say where it listens" << describe();
      callerFd = connectTo(port);
      ASSERT_GE(callerFd, 0) << "the door did not listen on " << port << describe();
      caller.emplace(callerFd, true);
    }
    ASSERT_NE(caller->waitFor(kMenuEnd, 0, kWait), std::string::npos) << describe();
  }
  // The caller's terminal starts its program when the other side's starts.
  void awaitTransfer(std::string_view header) {
    std::size_t from = caller->screen().size();
    EXPECT_NE(caller->waitFor(header, from, kWait), std::string::npos) << describe();
  }
  // Types keys and waits for the door's answer.
  void press(std::string_view keys, std::string_view answer) {
    std::size_t from = caller->screen().size();
    caller->type(keys);
    EXPECT_NE(caller->waitFor(answer, from, kWait), std::string::npos)
        << "after " << keys << ":\n"
        << caller->screen().substr(from) << describe();
  }
  void finish() {
    EXPECT_NE(caller->waitFor(kGoodbye, mark, kWait), std::string::npos)
        << caller->screen().substr(mark) << describe();
    // The caller goes on reading: the door drains its output before it ends.
    auto readOn = [this] { caller->waitFor("\x01(nothing)", caller->screen().size(), 10); };
    EXPECT_EQ(door->wait(std::chrono::milliseconds(kWait), readOn), 0) << describe();
  }

  std::string doorLog() const { return readFile(bbs.nodeFile("KIVO.LOG")); }
  std::string catalogue(std::string_view area) const {
    return readFile(bbs.path("FILES/" + std::string(area) + "/FILES.BBS"));
  }
  ExitInfo callerNow() const { return exitInfoOf(readFile(bbs.nodeFile("EXITINFO.BBS"))); }
  std::string describe() const {
    return "\nstderr:\n" + (door ? door->errors() : std::string()) + "\nlog:\n" + doorLog();
  }
  // A file offered in the GENERAL area, with its catalogue line.
  void offer(const std::string& name, const std::string& data) {
    writeFile(bbs.path("FILES/GENERAL/" + name), data);
    std::string cat = catalogue("GENERAL") + name + std::string(13 - name.size(), ' ') +
                      "Offered for the test\r\n";
    writeFile(bbs.path("FILES/GENERAL/FILES.BBS"), cat);
  }

  SampleBbs bbs;
  Spawn spawn;
  int callerFd = -1;
  int doorFd = -1;
  std::optional<ZmodemCaller> caller;
  std::optional<ChildProcess> door;
  std::size_t mark = 0;
  ExitInfo before;
  bool listening = false;  // tcp-listen: the caller connects once the door listens
};

class ZmodemCalls : public ::testing::TestWithParam<Wire> {
 protected:
  void SetUp() override {
    if (!kivo::testing::lrzszAvailable()) GTEST_SKIP() << "sz/rz (lrzsz) not installed";
  }
};

TEST_P(ZmodemCalls, WildcardDownloadsArriveWholeAndAnUploadGetsTheTypedDescription) {
  ZmodemCall call(GetParam());
  const std::string ones(70000, '\xff');
  const std::string mixed = randomBytes(150000, 11) + std::string(3000, '\xff');
  call.offer("FFONES.BIN", ones);
  call.offer("FFMIXED.BIN", mixed);
  const std::string upload = randomBytes(5000, 12) + std::string(2000, '\xff');
  TempDir callerSide;
  fs::create_directories(callerSide.path() + "/out");
  writeFile(callerSide.path() + "/out/NEWFILE.ZIP", upload);
  const std::string uploadsBefore = call.catalogue("UPLOADS");

  call.start();
  call.press("2", kRequestPrompt);
  call.press("ff*.bin\r", kStart);
  call.awaitTransfer(kSenderStarts);
  kivo::testing::CallerRun got = call.caller->receive(callerSide.path() + "/in");
  kivo::testing::CallerRun sent = call.caller->send({"NEWFILE.ZIP"}, callerSide.path() + "/out");
  EXPECT_EQ(got.exitCode, 0) << got.messages << call.describe();
  EXPECT_EQ(sent.exitCode, 0) << sent.messages << call.describe();
  call.mark = call.caller->screen().size();
  EXPECT_NE(call.caller->waitFor("Please enter a description for: NEWFILE.ZIP", call.mark, kWait),
            std::string::npos)
      << call.caller->screen().substr(call.mark) << call.describe();
  call.caller->type("Sent over ZMODEM by the test\r");
  call.finish();

  EXPECT_TRUE(sameBytes(readFile(callerSide.path() + "/in/FFONES.BIN"), ones));
  EXPECT_TRUE(sameBytes(readFile(callerSide.path() + "/in/FFMIXED.BIN"), mixed));
  EXPECT_TRUE(sameBytes(readFile(call.bbs.path("FILES/UPLOADS/NEWFILE.ZIP")), upload));
  EXPECT_EQ(call.catalogue("UPLOADS"),
            uploadsBefore + "NEWFILE.ZIP  Sent over ZMODEM by the test\r\n");
  EXPECT_TRUE(findAll(call.bbs.path("FILES/UPLOADS"), "in").empty());  // no private directory left

  const std::string log = call.doorLog();
  EXPECT_TRUE(contains(log, "  Downloaded: C:\\FILES\\GENERAL\\FFONES.BIN\r\n")) << log;
  EXPECT_TRUE(contains(log, "  Downloaded: C:\\FILES\\GENERAL\\FFMIXED.BIN\r\n")) << log;
  EXPECT_TRUE(contains(log, "  68 K / ")) << log;
  EXPECT_TRUE(contains(log, "  149 K / ")) << log;
  EXPECT_TRUE(contains(log, "  Uploaded C:\\FILES\\UPLOADS\\NEWFILE.ZIP\r\n")) << log;
  EXPECT_TRUE(contains(log, "  Descr.: Sent over ZMODEM by the test\r\n")) << log;
  EXPECT_FALSE(contains(log, "ABORTED")) << log;

  // Kilobytes: 70000 / 1024 = 68, 153000 / 1024 = 149, 7000 / 1024 = 6.
  ExitInfo after = call.callerNow();
  EXPECT_EQ(after.downloads(), call.before.downloads() + 2);
  EXPECT_EQ(after.downloadKb(), call.before.downloadKb() + 68 + 149);
  EXPECT_EQ(after.downloadKbAllowance(), call.before.downloadKbAllowance() - 68 - 149);
  EXPECT_EQ(after.uploads(), call.before.uploads() + 1);
  EXPECT_EQ(after.uploadKb(), call.before.uploadKb() + 6);
}

// A terminal that starts its receiver at the door's prompt, before the door
// has let the line go: what it sends then is queued at the door, and must
// not become the answer to the description prompt after the transfer.
TEST_P(ZmodemCalls, BytesSentBeforeTheTransferAreNoAnswerAfterIt) {
  ZmodemCall call(GetParam());
  call.offer("EARLY.BIN", randomBytes(3000, 14));
  TempDir callerSide;
  fs::create_directories(callerSide.path() + "/out");
  writeFile(callerSide.path() + "/out/UPEARLY.TXT", "an upload after an early start");

  call.start();
  call.press("2", kRequestPrompt);
  call.press("early.bin\r", kStart);
  kivo::testing::CallerRun got = call.caller->receive(callerSide.path() + "/in");
  call.caller->send({"UPEARLY.TXT"}, callerSide.path() + "/out");
  EXPECT_EQ(got.exitCode, 0) << got.messages << call.describe();
  call.mark = call.caller->screen().size();
  EXPECT_NE(call.caller->waitFor("Please enter a description for: UPEARLY.TXT", call.mark, kWait),
            std::string::npos)
      << call.caller->screen().substr(call.mark) << call.describe();
  call.caller->type("Typed after the transfer\r");
  call.finish();
  EXPECT_TRUE(contains(call.catalogue("UPLOADS"), "UPEARLY.TXT  Typed after the transfer\r\n"))
      << call.catalogue("UPLOADS");
}

// The caller's text around an upload: when to send and how to skip, before
// the receiver starts; the name an upload is stored under when it is not
// the one it was sent with. The sysop's side: a line per file and a
// summary on standard error (the door runs headless here).
TEST_P(ZmodemCalls, TheCallerIsToldWhenToUploadAndUnderWhichNameItIsStored) {
  ZmodemCall call(GetParam());
  const std::string upload = randomBytes(9000, 15);
  TempDir callerSide;
  fs::create_directories(callerSide.path() + "/out");
  writeFile(callerSide.path() + "/out/long upload name.data", upload);

  call.start();
  call.press("1", kStart);
  const std::string uploadsNow =
      "You may send your uploads now (ZMODEM).\r\nTo skip them, press Ctrl-X five times.";
  std::size_t told = call.caller->waitFor(uploadsNow, call.mark, kWait);
  ASSERT_NE(told, std::string::npos) << call.caller->screen().substr(call.mark) << call.describe();
  kivo::testing::CallerRun sent =
      call.caller->send({"long upload name.data"}, callerSide.path() + "/out");
  EXPECT_EQ(sent.exitCode, 0) << sent.messages << call.describe();
  std::size_t stored = call.caller->waitFor(
      "Your upload long upload name.data is stored as LONG_UPL.DAT\r\n", told, kWait);
  EXPECT_NE(stored, std::string::npos) << call.caller->screen().substr(told) << call.describe();
  call.mark = stored;
  EXPECT_NE(call.caller->waitFor("Please enter a description for: LONG_UPL.DAT", call.mark, kWait),
            std::string::npos)
      << call.caller->screen().substr(call.mark) << call.describe();
  call.caller->type("A long name made short\r");
  call.finish();

  EXPECT_TRUE(sameBytes(readFile(call.bbs.path("FILES/UPLOADS/LONG_UPL.DAT")), upload));
  const std::string errors = call.door->errors();
  EXPECT_TRUE(contains(errors, "Received long upload name.data: 9000 of 9000 bytes, ")) << errors;
  EXPECT_TRUE(contains(errors,
                       "kivo-transfer: 0 file(s) sent (0 bytes), 1 received (9000 "
                       "bytes), 0 not completed, in "))
      << errors;
}

// A caller like zssh, whose sz never says the "OO" after the door's ZFIN:
// the door's rz is ended about a second after the upload and the caller
// gets the description prompt within three seconds, with no frame of rz's
// on the screen.
TEST_P(ZmodemCalls, ACallerWhoNeverSaysOverAndOutIsAskedForTheDescriptionAtOnce) {
  ZmodemCall call(GetParam());
  const std::string upload = randomBytes(20000, 17);
  TempDir callerSide;
  fs::create_directories(callerSide.path() + "/out");
  writeFile(callerSide.path() + "/out/QUIET.ZIP", upload);

  call.start();
  call.press("1", kStart);
  ASSERT_NE(call.caller->waitFor("To skip them, press Ctrl-X five times.", 0, kWait),
            std::string::npos)
      << call.describe();
  call.caller->setSaysOverAndOut(false);
  kivo::testing::CallerRun sent = call.caller->send({"QUIET.ZIP"}, callerSide.path() + "/out");
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(sent.exitCode, 0) << sent.messages << call.describe();
  call.mark = call.caller->screen().size();
  const std::size_t prompt =
      call.caller->waitFor("Please enter a description for: QUIET.ZIP", call.mark, kWait);
  const auto waited = std::chrono::steady_clock::now() - ended;
  ASSERT_NE(prompt, std::string::npos)
      << call.caller->screen().substr(call.mark) << call.describe();
  EXPECT_LT(waited, std::chrono::seconds(3));
  const std::string between = call.caller->screen().substr(call.mark, prompt - call.mark);
  EXPECT_FALSE(contains(between, "B08")) << between;
  EXPECT_FALSE(contains(between, "\x18")) << between;
  call.caller->type("Sent by a caller who never says OO\r");
  call.finish();
  EXPECT_TRUE(sameBytes(readFile(call.bbs.path("FILES/UPLOADS/QUIET.ZIP")), upload));
}

// Ctrl-X five times while the downloads are offered: the door's sz stops,
// no receiver waits for uploads, and the summary counts the offered files
// that did not arrive.
TEST_P(ZmodemCalls, OneSkipEndsTheTransferAndTheSummaryCountsTheOfferedFiles) {
  ZmodemCall call(GetParam());
  for (const char* name : {"SKIP1.BIN", "SKIP2.BIN", "SKIP3.BIN", "SKIP4.BIN"})
    call.offer(name, randomBytes(5000, 19));

  call.start();
  call.press("2", kRequestPrompt);
  call.press("skip*.bin\r", kStart);
  call.awaitTransfer(kSenderStarts);
  const auto skipped = std::chrono::steady_clock::now();
  call.caller->type(std::string(5, '\x18'));
  call.mark = call.caller->screen().size();
  call.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - skipped, std::chrono::seconds(20))
      << "no rz waited a minute for uploads";
  const std::string errors = call.door->errors();
  EXPECT_TRUE(contains(errors, "kivo-transfer: the caller skipped the transfer")) << errors;
  EXPECT_TRUE(contains(errors,
                       "kivo-transfer: 0 file(s) sent (0 bytes), 0 received (0 bytes), 4 "
                       "not completed, in "))
      << errors;
}

// A monitor attached to the node while a ZMODEM download of several files
// runs: the door serves it, and the screen's last row shows each file's
// progress as kivo-transfer reports it, moving on file by file.
TEST_P(ZmodemCalls, AMonitorSeesTheTransfersProgressMove) {
  ZmodemCall call(GetParam());
  const char* names[] = {"WATCH1.BIN", "WATCH2.BIN", "WATCH3.BIN"};
  for (const char* name : names) call.offer(name, randomBytes(200000, 23));
  TempDir callerSide;

  call.start();
  const std::string socket = call.bbs.nodeFile("kivo.mon");
  std::string error;
  const int fd = connectMonitor(socket, &error);
  ASSERT_GE(fd, 0) << error << call.describe();
  const std::vector<std::uint8_t> hello = monitor::encodeMonitorHello();
  ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(hello.size()));
  // The monitor reads on its own, as kivo-monitor would, while the test
  // plays the caller.
  std::atomic<bool> stop{false};
  std::set<std::string> rows;  // the last row's texts that told of the files
  std::string fault;
  // What --list would say of the node meanwhile.
  std::set<std::string> doing;
  std::thread lister([&] {
    while (!stop) {
      if (auto h = askDoorHello(socket, std::chrono::milliseconds(500))) doing.insert(h->activity);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::thread watcher([&] {
    monitor::DoorView view;
    std::uint8_t buf[16384];
    while (!stop) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) break;
      if (n < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (view.feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n))) !=
          monitor::DoorView::Result::Ok) {
        fault = view.fault();
        break;
      }
      const std::string last = view.screen().rowText(Screen::kRows);
      if (last.find("WATCH") != std::string::npos) rows.insert(last);
    }
  });
  call.press("2", kRequestPrompt);
  call.press("watch*.bin\r", kStart);
  call.awaitTransfer(kSenderStarts);
  call.caller->setBytesPerSecond(400000);  // about half a second a file
  kivo::testing::CallerRun got = call.caller->receive(callerSide.path() + "/in");
  EXPECT_EQ(got.exitCode, 0) << got.messages << call.describe();
  call.caller->cancel();  // no uploads
  call.mark = call.caller->screen().size();
  call.finish();
  stop = true;
  watcher.join();
  lister.join();
  ::close(fd);
  std::string activities;
  bool transferShown = false;
  for (const std::string& d : doing) {
    activities += d + "\n";
    if (d.rfind("transfer WATCH", 0) == 0 && d.back() == '%') transferShown = true;
  }
  EXPECT_TRUE(doing.count("menu")) << activities;
  EXPECT_TRUE(transferShown) << activities;
  EXPECT_EQ(fault, "");
  std::string seen;
  std::set<std::string> files;
  for (const std::string& r : rows) {
    seen += r + "\n";
    for (const char* name : names)
      if (r.find(name) != std::string::npos) files.insert(name);
  }
  // The progress moved: more than one state of it, of more than one file.
  EXPECT_GE(rows.size(), 3u) << seen << call.door->errors();
  EXPECT_NE(seen.find("Sending WATCH2.BIN: "), std::string::npos) << seen;
  EXPECT_GE(files.size(), 2u) << seen;
  EXPECT_NE(seen.find(" of 200000 bytes"), std::string::npos) << seen;
}

struct RefusedName {
  std::vector<std::string> szArgs;  // how the caller's sz names it
  std::string stored;               // the name it would have had on the caller's side
};

class ZmodemRefusals : public ::testing::TestWithParam<std::tuple<Wire, RefusedName>> {
 protected:
  void SetUp() override {
    if (!kivo::testing::lrzszAvailable()) GTEST_SKIP() << "sz/rz (lrzsz) not installed";
  }
};

TEST_P(ZmodemRefusals, AnUploadNamedToLeaveOrHideArrivesNowhere) {
  const auto& [wire, name] = GetParam();
  ZmodemCall call(wire);
  TempDir callerSide;
  fs::create_directories(callerSide.path() + "/deep");
  writeFile(callerSide.path() + "/x", "climbing out");
  writeFile(callerSide.path() + "/deep/.hidden", "hidden");
  const std::vector<std::string> uploadsBefore = namesIn(call.bbs.path("FILES/UPLOADS"));
  const std::string catalogueBefore = call.catalogue("UPLOADS");

  call.start();
  call.press("1", kStart);
  call.awaitTransfer(kReceiverStarts);
  call.caller->send(name.szArgs, callerSide.path() + "/deep");
  call.mark = call.caller->screen().size();
  call.finish();

  EXPECT_EQ(namesIn(call.bbs.path("FILES/UPLOADS")), uploadsBefore);
  EXPECT_EQ(call.catalogue("UPLOADS"), catalogueBefore);
  EXPECT_TRUE(findAll(call.bbs.root, name.stored).empty());
  EXPECT_TRUE(findAll(fs::path(call.bbs.root).parent_path().string(), name.stored).empty());
  const std::string log = call.doorLog();
  EXPECT_TRUE(contains(log, "  PROBLEMS WITH UPLOADING/DUPLICATE\r\n")) << log;
  EXPECT_EQ(call.callerNow().uploads(), call.before.uploads());
  EXPECT_EQ(call.callerNow().uploadKb(), call.before.uploadKb());
}

TEST_P(ZmodemCalls, ADownloadAbortedInTheMiddleChangesNoTotals) {
  ZmodemCall call(GetParam());
  // Within the caller's 2048000 bytes, and far more than the buffers between
  // the two programs hold, so the cancel comes in the middle of the file.
  call.offer("BIG.BIN", randomBytes(1900000, 13));
  const std::string generalBefore = call.catalogue("GENERAL");
  TempDir callerSide;

  call.start();
  call.press("2", kRequestPrompt);
  call.press("big.bin\r", kStart);
  call.awaitTransfer(kSenderStarts);
  kivo::testing::CallerRun got = call.caller->receive(callerSide.path() + "/in", 100000);
  EXPECT_NE(got.exitCode, 0);
  call.caller->cancel();  // and no upload
  call.mark = call.caller->screen().size();
  call.finish();

  const std::string log = call.doorLog();
  EXPECT_TRUE(contains(log, "  Downloaded: C:\\FILES\\GENERAL\\BIG.BIN\r\n")) << log;
  EXPECT_TRUE(contains(log, "  ABORTED THE TRANSFER\r\n")) << log;
  EXPECT_EQ(call.catalogue("GENERAL"), generalBefore);  // no counter raised
  ExitInfo after = call.callerNow();
  EXPECT_EQ(after.downloads(), call.before.downloads());
  EXPECT_EQ(after.downloadKb(), call.before.downloadKb());
  EXPECT_EQ(after.extraDownloadKb(), call.before.extraDownloadKb());
  EXPECT_EQ(after.downloadKbAllowance(), call.before.downloadKbAllowance());
  EXPECT_EQ(after.uploads(), call.before.uploads());
}

// A sysop's Linux file base put online with kivo-mkbbs and kivo-files:
// lower-case host directories, long names, archives with and without
// FILE_ID.DIZ, no catalogues, an upload area. The caller downloads by long
// name and by wildcard (a file whose name is the long one's last 12
// characters is not sent instead) and uploads an archive whose DIZ he
// keeps; catalogues and counters are right.
TEST_P(ZmodemCalls, ALinuxFileBaseServesAndKeepsLongNames) {
  TempDir files;
  for (const char* d : {"/games", "/linux", "/incoming"}) fs::create_directories(files.path() + d);
  const std::string tetris = randomBytes(3000, 22);
  makeTarGz(files.path() + "/linux/kernel-notes.tar.gz",
            "\x1b[1;36mKernel notes\x1b[0m\r\nfor the 6.x series\r\n", randomBytes(20000, 21));
  const std::string notes = readFile(files.path() + "/linux/kernel-notes.tar.gz");
  writeFile(files.path() + "/games/notes.tar.gz", "the wrong file");
  writeFile(files.path() + "/games/Tetris.ZIP", tetris);
  writeFile(files.path() + "/areas", "Games | " + files.path() + "/games | 0 |\nLinux | " +
                                         files.path() + "/linux/ | 0 |\nNew | " + files.path() +
                                         "/incoming | 0 | | upload\n");
  ZmodemCall call(GetParam(), {"--areas", files.path() + "/areas"});
  ChildProcess catalogues(
      Spawn{programPath("kivo-files"), {"--tree", call.bbs.root}, "", {}, {}, {}});
  EXPECT_EQ(catalogues.wait(std::chrono::seconds(30)), 0) << catalogues.errors();
  EXPECT_EQ(readFile(files.path() + "/linux/FILES.BBS"),
            "kernel-notes.tar.gz Kernel notes\r\n"
            "             | for the 6.x series\r\n");
  EXPECT_EQ(readFile(files.path() + "/games/FILES.BBS"),
            "notes.tar.gz No description\r\nTetris.ZIP   No description\r\n");

  TempDir callerSide;
  fs::create_directories(callerSide.path() + "/out");
  makeTarGz(callerSide.path() + "/out/My-Upload.tar.gz", "My upload\r\nwith a DIZ\r\n", "data");
  const std::string upload = readFile(callerSide.path() + "/out/My-Upload.tar.gz");

  call.start();
  call.press("2", kRequestPrompt);
  call.press("kernel-notes.tar.gz tetris.*\r", kStart);
  call.awaitTransfer(kSenderStarts);
  kivo::testing::CallerRun got = call.caller->receive(callerSide.path() + "/in");
  kivo::testing::CallerRun sent =
      call.caller->send({"My-Upload.tar.gz"}, callerSide.path() + "/out");
  EXPECT_EQ(got.exitCode, 0) << got.messages << call.describe();
  EXPECT_EQ(sent.exitCode, 0) << sent.messages << call.describe();
  call.mark = call.caller->screen().size();
  EXPECT_NE(call.caller->waitFor("Press Enter to keep it, or type a description for: "
                                 "My-Upload.tar.gz",
                                 call.mark, kWait),
            std::string::npos)
      << call.caller->screen().substr(call.mark) << call.describe();
  const std::string offered = call.caller->screen().substr(call.mark);
  EXPECT_TRUE(contains(offered, "(FILE_ID.DIZ):")) << offered;
  EXPECT_TRUE(contains(offered, "  My upload")) << offered;
  EXPECT_TRUE(contains(offered, "  with a DIZ")) << offered;
  call.caller->type("\r");
  call.finish();

  EXPECT_EQ(namesIn(callerSide.path() + "/in"),
            (std::vector<std::string>{"Tetris.ZIP", "kernel-notes.tar.gz"}));
  EXPECT_TRUE(sameBytes(readFile(callerSide.path() + "/in/kernel-notes.tar.gz"), notes));
  EXPECT_TRUE(sameBytes(readFile(callerSide.path() + "/in/Tetris.ZIP"), tetris));
  EXPECT_TRUE(sameBytes(readFile(files.path() + "/incoming/My-Upload.tar.gz"), upload));
  EXPECT_EQ(readFile(files.path() + "/incoming/FILES.BBS"),
            "My-Upload.tar.gz My upload\r\n"
            "             | with a DIZ\r\n");
  EXPECT_EQ(readFile(files.path() + "/linux/FILES.BBS"),
            "kernel-notes.tar.gz [01] Kernel notes\r\n"
            "             | for the 6.x series\r\n");
  EXPECT_EQ(readFile(files.path() + "/games/FILES.BBS"),
            "notes.tar.gz No description\r\nTetris.ZIP   [01] No description\r\n");
  const std::string log = call.doorLog();
  EXPECT_TRUE(contains(log, "  Downloaded: " + files.path() + "/linux/kernel-notes.tar.gz\r\n"))
      << log;
  EXPECT_TRUE(contains(log, "  Uploaded " + files.path() + "/incoming/My-Upload.tar.gz\r\n"))
      << log;
  EXPECT_TRUE(contains(log, "  Descr.: My upload\r\n")) << log;
  ExitInfo after = call.callerNow();
  EXPECT_EQ(after.downloads(), call.before.downloads() + 2);
  EXPECT_EQ(after.downloadKb(), call.before.downloadKb() + notes.size() / 1024 + 2);
  EXPECT_EQ(after.uploads(), call.before.uploads() + 1);

  // A second run of kivo-files finds nothing to do and keeps the counters.
  ChildProcess again(Spawn{programPath("kivo-files"), {"--tree", call.bbs.root}, "", {}, {}, {}});
  EXPECT_EQ(again.wait(std::chrono::seconds(30)), 0) << again.errors();
  EXPECT_TRUE(contains(readFile(files.path() + "/linux/FILES.BBS"), "[01] Kernel notes"));
}

std::string wireName(Wire w) {
  return w == Wire::Telnet  ? "Telnet"
         : w == Wire::Pty   ? "Pty"
         : w == Wire::Stdio ? "Stdio"
                            : "TcpListen";
}

void PrintTo(Wire w, std::ostream* os) { *os << wireName(w); }
void PrintTo(const RefusedName& r, std::ostream* os) { *os << "a name stored as " << r.stored; }

// tcp-listen: the transfer program finds the connection the door accepted.
// The door alone killed (kill -9) in the middle of an upload: the transfer
// program and rz go with it, the upload is not published (no file in the
// upload directory without its catalogue line and count), and the next
// call's upload sweeps what the dead run left.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child;
  while (list >> child) out.push_back(child);
  return out;
}

bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string p, name, state;
  return !(stat >> p >> name >> state) || state == "Z";
}

std::vector<std::string> uploadEntries(const SampleBbs& bbs) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(bbs.path("FILES/UPLOADS")))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ZmodemCrash, TheDoorKilledMidUploadPublishesNothingAndTheNextCallIsClean) {
  if (!kivo::testing::lrzszAvailable()) GTEST_SKIP() << "sz/rz (lrzsz) not installed";
  const std::vector<std::string> uploadsBefore = [] {
    ZmodemCall probe(Wire::Telnet);
    return uploadEntries(probe.bbs);
  }();
  ZmodemCall call(Wire::Telnet);
  const std::string big = randomBytes(24 * 1024 * 1024, 25);
  TempDir callerSide;
  fs::create_directories(callerSide.path() + "/out");
  writeFile(callerSide.path() + "/out/BIG.BIN", big);
  call.start();
  call.press("1", kStart);
  // The whole hint: what follows the text waited for goes to the caller's
  // sz, and the "C" of "Ctrl-X" would make it start YMODEM.
  ASSERT_NE(call.caller->waitFor("press Ctrl-X five times.", call.mark, kWait), std::string::npos)
      << call.describe();
  kivo::testing::CallerRun sent;
  // The caller's sz does not notice the line go: its time limit ends it.
  std::thread sender(
      [&] { sent = call.caller->send({"BIG.BIN"}, callerSide.path() + "/out", 0, 12000); });

  // Wait for rz's partial file, then kill the door alone; the transfer
  // program and rz are noted first, since they go with it.
  const std::string uploads = call.bbs.path("FILES/UPLOADS");
  bool receiving = false;
  std::vector<pid_t> all;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(11);
  while (!receiving && std::chrono::steady_clock::now() < until) {
    for (const auto& e : fs::directory_iterator(uploads)) {
      const std::string in = e.path().string() + "/in/BIG.BIN";
      std::error_code ec;
      if (e.path().filename().string().rfind(".kivo-rz-", 0) == 0 &&
          fs::file_size(in, ec) > 64 * 1024 && !ec)
        receiving = true;
    }
    if (receiving) {
      for (pid_t t : childrenOf(call.door->pid())) {
        all.push_back(t);
        for (pid_t c : childrenOf(t)) all.push_back(c);
      }
      ::kill(call.door->pid(), SIGKILL);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  sender.join();
  ASSERT_TRUE(receiving) << "the upload was never seen in progress" << sent.messages
                         << call.describe();
  ASSERT_GE(all.size(), 2u) << "the transfer program and rz";
  EXPECT_EQ(call.door->wait(std::chrono::seconds(5)), 128 + SIGKILL);
  for (int i = 0; i < 200; ++i) {
    bool any = false;
    for (pid_t p : all) any = any || !ended(p);
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t p : all) EXPECT_TRUE(ended(p)) << "process " << p << " went on after the door";

  // Nothing published: the upload directory as before, but for the dead
  // run's private directory.
  std::vector<std::string> left = uploadEntries(call.bbs);
  std::vector<std::string> published;
  for (const std::string& n : left)
    if (n.rfind(".kivo-rz-", 0) != 0) published.push_back(n);
  EXPECT_EQ(published, uploadsBefore);
  EXPECT_EQ(left.size(), uploadsBefore.size() + 1);

  // The next call with an upload sweeps what the dead run left (here the
  // leftovers are carried into a fresh tree, as they are; no lock holds them).
  ZmodemCall next(Wire::Telnet);
  std::string leftover;
  for (const std::string& n : left)
    if (n.rfind(".kivo-rz-", 0) == 0) leftover = n;
  fs::copy(uploads + "/" + leftover, next.bbs.path("FILES/UPLOADS/" + leftover),
           fs::copy_options::recursive);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  writeFile(callerSide.path() + "/out/SMALL.TXT", "a small upload");
  next.start();
  next.press("1", kStart);
  ASSERT_NE(next.caller->waitFor("press Ctrl-X five times.", next.mark, kWait), std::string::npos)
      << next.describe();
  kivo::testing::CallerRun small = next.caller->send({"SMALL.TXT"}, callerSide.path() + "/out");
  EXPECT_EQ(small.exitCode, 0) << small.messages << next.describe();
  next.mark = next.caller->waitFor("Please enter a description for: SMALL.TXT", next.mark, kWait);
  ASSERT_NE(next.mark, std::string::npos) << next.describe();
  next.caller->type("The upload after a crash\r");
  next.finish();
  std::vector<std::string> expected = uploadsBefore;
  expected.push_back("SMALL.TXT");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(uploadEntries(next.bbs), expected);
  EXPECT_TRUE(contains(next.catalogue("UPLOADS"), "SMALL.TXT    The upload after a crash"))
      << next.catalogue("UPLOADS");
}

INSTANTIATE_TEST_SUITE_P(Lines, ZmodemCalls,
                         ::testing::Values(Wire::Telnet, Wire::Pty, Wire::TcpListen, Wire::Stdio),
                         [](const ::testing::TestParamInfo<Wire>& testInfo) {
                           return wireName(testInfo.param);
                         });

INSTANTIATE_TEST_SUITE_P(
    Names, ZmodemRefusals,
    ::testing::Combine(::testing::Values(Wire::Telnet, Wire::Pty),
                       ::testing::Values(RefusedName{{"-f", "../x"}, "x"},
                                         RefusedName{{".hidden"}, ".hidden"})),
    [](const ::testing::TestParamInfo<std::tuple<Wire, RefusedName>>& testInfo) {
      return wireName(std::get<0>(testInfo.param)) +
             (std::get<1>(testInfo.param).stored == "x" ? "Climbing" : "DotFile");
    });

}  // namespace
}  // namespace kivo::e2e
