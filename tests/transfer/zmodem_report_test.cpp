// lrzsz's account of a transfer, the names of received files, the programs'
// argument vectors.
#include "transfer/zmodem_report.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kivo {
namespace {

// Feeds a transcript as the relay would: cut at CR and LF, one ms apart.
LrzszMessages feed(ProtocolSide side, const std::string& transcript) {
  LrzszMessages m(side);
  std::string line;
  std::int64_t t = 1000;
  for (char c : transcript) {
    if (c == '\r' || c == '\n') {
      // Empty pieces are dropped, so "\n\r" or a blank line makes no message. Time moves only with
      // a message, which gives each one its own stamp and lets a test tell the start of a file
      // from its end.
      if (!line.empty()) m.message(line, t++);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  // Text after the last CR or LF still counts as a message.
  if (!line.empty()) m.message(line, t);
  return m;
}

// Transcripts as sz -vv and rz -vv write them (LC_ALL=C).
const char kSendTwoComplete[] =
    "Sending: a.bin\n\rBytes Sent:   1024/ 300000   BPS:933485   ETA 00:00  "
    "\rBytes Sent: 300000   BPS:53985378                        \n"
    "Sending: ff.bin\n\rBytes Sent:      0/  70000   BPS:0        ETA 00:00  "
    "\rBytes Sent:  70000   BPS:52121654                        \n\r\nTransfer complete\n";
// Nothing separates the last progress report from "Retry 0", so both arrive as one message, and
// the count of 95232 has to be read from its front.
const char kSendCancelled[] =
    "Sending: a.bin\n\rBytes Sent:  95232/ 300000   BPS:933485   ETA 00:00  "
    "Retry 0: Got ZCAN\n\r\nTransfer incomplete\n";
const char kSendSkipped[] = "Sending: GAME.ZIP\nsz: skipped: GAME.ZIP\n\r\nTransfer complete\n";

// A progress report has the form "1024/ 300000", the end line only "300000". The cancelled file
// never gets an end line, so it is not whole but keeps the 95232 bytes last reported. A skipped
// file is not whole either, even though the session closes with "Transfer complete".
TEST(LrzszMessages, SentFilesAreWholeOnlyWithTheirEndLine) {
  LrzszMessages m = feed(ProtocolSide::Send, kSendTwoComplete);
  ASSERT_EQ(m.files().size(), 2u);
  EXPECT_EQ(m.files()[0].name, "a.bin");
  EXPECT_TRUE(m.files()[0].whole());
  EXPECT_EQ(m.files()[0].bytes, 300000u);
  EXPECT_EQ(m.files()[1].name, "ff.bin");
  EXPECT_TRUE(m.files()[1].whole());
  EXPECT_EQ(m.files()[1].bytes, 70000u);
  // Holds because feed() advances the clock between the line that opens the file and the line that
  // ends it.
  EXPECT_GT(m.files()[1].endMs, m.files()[1].startMs);

  LrzszMessages cancelled = feed(ProtocolSide::Send, kSendCancelled);
  ASSERT_EQ(cancelled.files().size(), 1u);
  EXPECT_FALSE(cancelled.files()[0].whole());
  EXPECT_EQ(cancelled.files()[0].bytes, 95232u);

  LrzszMessages skipped = feed(ProtocolSide::Send, kSendSkipped);
  ASSERT_EQ(skipped.files().size(), 1u);
  EXPECT_TRUE(skipped.files()[0].skipped);
  EXPECT_FALSE(skipped.files()[0].whole());
}

struct ReceiveCase {
  const char* name;
  const char* transcript;
  std::string file;
  bool whole;
  bool violation;
  bool skipped;
  bool removed;
  std::uint64_t bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReceiveCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class ReceiveTranscript : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveTranscript, GivesTheFileItsFate) {
  const ReceiveCase& c = GetParam();
  LrzszMessages m = feed(ProtocolSide::Receive, c.transcript);
  // Exactly one file is expected even where no "Receiving:" line appears, as when rz skips a name
  // that exists. The assertion also guards the index below.
  ASSERT_EQ(m.files().size(), 1u) << c.name;
  const ProtocolFile& f = m.files()[0];
  EXPECT_EQ(f.name, c.file) << c.name;
  EXPECT_EQ(f.whole(), c.whole) << c.name;
  EXPECT_EQ(f.violation, c.violation) << c.name;
  EXPECT_EQ(f.skipped, c.skipped) << c.name;
  EXPECT_EQ(f.removed, c.removed) << c.name;
  EXPECT_EQ(f.bytes, c.bytes) << c.name;
}

// On the receiving side the end line repeats the announced length, and both numbers must agree: 0
// of 0 is a whole empty file, 500 of 900 is not whole. The skip notice in one case is glued to "rz
// waiting to receive." without a line break. In the last case the words of an end line follow
// "Receiving: ", so they have to be taken as the name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveTranscript,
    ::testing::Values(
        ReceiveCase{"complete",
                    "rz waiting to receive.\r     \rReceiving: UP.TXT\n"
                    "\rBytes received:    1024/ 300000   BPS:3893896 ETA 00:00  "
                    "\rBytes received:  300000/ 300000   BPS:72427974                \r\n"
                    "\r\nTransfer complete\n",
                    "UP.TXT", true, false, false, false, 300000},
        ReceiveCase{"empty file",
                    "Receiving: empty.txt\n\rBytes received:       0/      0   BPS:0     \r\n",
                    "empty.txt", true, false, false, false, 0},
        ReceiveCase{"cancelled by the sender",
                    "Receiving: a.bin\n\rBytes received:  10240/ 300000   BPS:1 ETA 00:00  "
                    "Retry 0: Sender Canceled\n\r\nrz: a.bin removed.\r\n\r\nTransfer incomplete\n",
                    "a.bin", false, false, false, true, 10240},
        ReceiveCase{"end line short of the announced length",
                    "Receiving: short.dat\n\rBytes received:    500/   900   BPS:10   \r\n",
                    "short.dat", false, false, false, false, 500},
        ReceiveCase{"restricted mode refuses a climbing name",
                    "Receiving: ../x\n\r\nrz:\tSecurity Violation\r\nrz: caught signal -1; "
                    "exiting\n",
                    "../x", false, true, false, false, 0},
        ReceiveCase{"a name that exists is skipped",
                    "rz waiting to receive.file exists, skipped: x\nSkipped\n", "x", false, false,
                    true, false, 0},
        ReceiveCase{"a name that cannot be created",
                    "Receiving: sub/good.txt\nrz: cannot open sub/good.txt: No such file or "
                    "directory\nSkipped\r\nTransfer complete\n",
                    "sub/good.txt", false, false, true, false, 0},
        ReceiveCase{"a name holding the words of an end line stays a name",
                    "Receiving: Bytes received: 9/ 9   BPS:1\n", "Bytes received: 9/ 9   BPS:1",
                    false, false, false, false, 0}),
    [](const ::testing::TestParamInfo<ReceiveCase>& testInfo) {
      std::string n;
      // Test names may hold only letters, digits and underscores, so "empty file" becomes
      // empty_file. Case names must stay distinct after this change, or the registration fails.
      for (const char* p = testInfo.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
      return n;
    });

TEST(LrzszMessages, ProgressReportsAreNotKeptAsNotes) {
  LrzszMessages m = feed(ProtocolSide::Send, kSendTwoComplete);
  // Lines that opened, advanced or ended a file went into files(), so only the closing remark is
  // left.
  EXPECT_EQ(m.notes(), std::vector<std::string>({"Transfer complete"}));
}

struct NameCase {
  std::string received;
  UploadNameVerdict verdict;
  std::string dosName;
};

// An accepted name is split at its last dot, cut to eight and three characters and put in upper
// case. In "my file.tar.gz" the space and the inner dot become underscores, and MY_FILE_TAR is cut
// to MY_FILE_. Replacement goes byte by byte, so the two UTF-8 bytes of the accented letter give
// two underscores.
TEST(CheckUploadName, RefusesNamesThatLeaveOrHideAndStoresOthersAsDos83) {
  const NameCase cases[] = {
      // Accepted, stored as DOS stores them.
      {"UPLOAD.TXT", UploadNameVerdict::Accepted, "UPLOAD.TXT"},
      {"readme.txt", UploadNameVerdict::Accepted, "README.TXT"},
      {"longfilename.jpeg", UploadNameVerdict::Accepted, "LONGFILE.JPE"},
      {"my file.tar.gz", UploadNameVerdict::Accepted, "MY_FILE_.GZ"},
      {"a+b=c;[1].d", UploadNameVerdict::Accepted, "A_B_C__1.D"},
      {"NOEXT", UploadNameVerdict::Accepted, "NOEXT"},
      {"trail.", UploadNameVerdict::Accepted, "TRAIL"},
      {"caf\xc3\xa9.txt", UploadNameVerdict::Accepted, "CAF__.TXT"},
      // Refused.
      {"../x", UploadNameVerdict::LeavesDirectory, "___X"},
      {"..", UploadNameVerdict::LeavesDirectory, "__"},
      {"sub/x.txt", UploadNameVerdict::LeavesDirectory, "SUB_X_TXT"},
      {"C:\\AUTOEXEC.BAT", UploadNameVerdict::LeavesDirectory, "C__AUTOEXEC_"},
      {"D:x", UploadNameVerdict::LeavesDirectory, "D_X"},
      {"/etc/passwd", UploadNameVerdict::LeavesDirectory, "_ETC_PASSWD"},
      {".hidden", UploadNameVerdict::DotFile, "_HIDDEN"},
      {".", UploadNameVerdict::LeavesDirectory, "_"},
      {"", UploadNameVerdict::Unusable, ""},
      {"bell\x07.txt", UploadNameVerdict::Unusable, "BELL__TXT"},
      {"del\x7f", UploadNameVerdict::Unusable, "DEL_"},
  };
  for (const NameCase& c : cases) {
    UploadName n = checkUploadName(c.received);
    EXPECT_EQ(n.verdict, c.verdict) << c.received;
    // Refused names get a stored form as well, with dots replaced too, so it has no extension, and
    // at most twelve characters: "C:\\AUTOEXEC.BAT" ends as C__AUTOEXEC_. Only an empty name gives
    // an empty form.
    EXPECT_EQ(n.dosName, c.dosName) << c.received;
  }
}

// On a Linux file base a safe name is kept whole and in its case; the
// refusals are the same.
TEST(CheckUploadName, ALinuxFileBaseKeepsLongNames) {
  const NameCase cases[] = {
      {"kernel-notes.tar.gz", UploadNameVerdict::Accepted, "kernel-notes.tar.gz"},
      {"Doom.ZIP", UploadNameVerdict::Accepted, "Doom.ZIP"},
      {"my file*?.txt", UploadNameVerdict::Accepted, "my_file__.txt"},
      {"caf\xc3\xa9.txt", UploadNameVerdict::Accepted, "caf__.txt"},
      {"a|b<c>\"d", UploadNameVerdict::Accepted, "a_b_c__d"},
      {"../x", UploadNameVerdict::LeavesDirectory, "___X"},
      {".hidden", UploadNameVerdict::DotFile, "_HIDDEN"},
      {"bell\x07.txt", UploadNameVerdict::Unusable, "BELL__TXT"},
  };
  for (const NameCase& c : cases) {
    UploadName n = checkUploadName(c.received, true);
    EXPECT_EQ(n.verdict, c.verdict) << c.received;
    EXPECT_EQ(n.dosName, c.dosName) << c.received;
  }
}

TEST(ProgramArguments, SettingWordsThenWhatWeRelyOnThenTheFiles) {
  // An empty setting falls back to plain sz. The -vv is always added because the transcripts read
  // by LrzszMessages are those of that level.
  EXPECT_EQ(sendArguments("", {"/files/A.ZIP"}),
            (std::vector<std::string>{"sz", "--binary", "-vv", "/files/A.ZIP"}));
  // The setting is split at spaces and tabs, and its words come before the fixed options. A
  // relative path gets "./" in front, so no file argument can start with a dash and be read as an
  // option; an absolute path already starts with a slash.
  EXPECT_EQ(sendArguments("  /usr/bin/sz\t--try-8k  ", {"/f/-e", "rel/-x"}),
            (std::vector<std::string>{"/usr/bin/sz", "--try-8k", "--binary", "-vv", "/f/-e",
                                      "./rel/-x"}));
  // The receiver gets no file names, and --restricted is added whatever the setting says. The
  // "Security Violation" transcript above comes from that mode.
  EXPECT_EQ(receiveArguments("rz -w 8192"),
            (std::vector<std::string>{"rz", "-w", "8192", "--binary", "--restricted", "-vv"}));
  // Quotes and shell characters are plain bytes of a word.
  EXPECT_EQ(receiveArguments("rz;rm 'x y'"),
            (std::vector<std::string>{"rz;rm", "'x", "y'", "--binary", "--restricted", "-vv"}));
}

}  // namespace
}  // namespace kivo
