// kivo-transfer's line mode: its settings in the transfer configuration and
// the rate its records carry. (Whole transfers: tests/transfer/zmodem_session_test
// and tests/e2e/zmodem_test.)
#include "transfer/zmodem_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record_layout.h"
#include "records/transfer_records.h"

namespace kivo {
namespace {

//  BimodemConfig      off  bytes of the case
//  sendCommand        289  02 'X' 'Y'   (99)
//  receiveCommand     389  02 'X' 'Y'   (99)
TEST(ZmodemSettings, TheProgramCommandsAtTheirOffsets) {
  using B = BimodemConfig;
  testing::expectLayout<B>({
      testing::strCase<B>("sendCommand", 289, 99, &B::setSendCommand, &B::sendCommand),
      testing::strCase<B>("receiveCommand", 389, 99, &B::setReceiveCommand, &B::receiveCommand),
  });
  // The last 56 bytes stay free.
  static_assert(B::kReceiveCommand + 1 + B::kCommandLength == 489);
}

TEST(ZmodemRecordRate, CpsTimesTenWithinOneAndTheSixteenBitMaximum) {
  const struct {
    std::uint32_t cps;
    std::int16_t rate;
  } cases[] = {
      {0, 1},  // never 0, which would read as "only verified"
      {1, 10}, {960, 9600}, {3276, 32760}, {3277, 32767}, {4000000000u, 32767},
  };
  for (const auto& c : cases) EXPECT_EQ(zmodemRecordRate(c.cps), c.rate) << c.cps;
}

}  // namespace
TEST(ZmodemProgressText, NameBytesRateAndTime) {
  struct Case {
    char direction;
    std::uint64_t bytes, total;
    std::int64_t elapsedMs;
    bool finished;
    const char* text;
  };
  const Case cases[] = {
      {'S', 2048, 4096, 1000, false, "Sending GAME.ZIP: 2048 of 4096 bytes, 2048 cps, 0:01 left"},
      {'R', 1000, 601000, 1000, false,
       "Receiving GAME.ZIP: 1000 of 601000 bytes, 1000 cps, 10:00 left"},
      {'S', 4096, 4096, 2500, true, "Sent GAME.ZIP: 4096 of 4096 bytes, 1638 cps, in 0:02"},
      {'R', 70, 70, 61000, true, "Received GAME.ZIP: 70 of 70 bytes, 1 cps, in 1:01"},
      // No length known, nothing yet, no time yet.
      {'S', 500, 0, 1000, false, "Sending GAME.ZIP: 500 bytes, 500 cps"},
      {'R', 0, 100, 0, false, "Receiving GAME.ZIP: 0 of 100 bytes, 0 cps"},
  };
  for (const Case& c : cases) {
    ZmodemProgress p;
    p.direction = c.direction;
    p.name = "GAME.ZIP";
    p.bytes = c.bytes;
    p.total = c.total;
    p.startMs = 5000;
    p.nowMs = 5000 + c.elapsedMs;
    p.finished = c.finished;
    EXPECT_EQ(progressText(p), c.text);
  }
}

TEST(ZmodemCallerTexts, UploadsAndStoredNames) {
  EXPECT_EQ(uploadsText(false),
            "\r\nYou may send your uploads now (ZMODEM).\r\n"
            "To skip them, press Ctrl-X five times.\r\n");
  EXPECT_EQ(uploadsText(true),
            "\r\nYou may send your uploads when your downloads are done (ZMODEM).\r\n"
            "To skip the downloads and the uploads, press Ctrl-X five times.\r\n");
  // Each line fits an 80-column terminal, so none wraps inside a word.
  for (bool after : {false, true}) {
    const std::string text = uploadsText(after);
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos;
         start = end + 2, end = text.find("\r\n", start))
      EXPECT_LT(end - start, 80u) << text.substr(start, end - start);
  }
  EXPECT_EQ(storedAsText("long upload name.data", "LONG_UPL.DAT"),
            "Your upload long upload name.data is stored as LONG_UPL.DAT\r\n");
}

// The sysop's view of two files: live, a line at most every 250 ms and one
// at each file's end; headless, only the end lines.
TEST(ZmodemProgressView, LiveStepsAndOneFinalLinePerFile) {
  struct Report {
    char direction;
    const char* name;
    std::int64_t nowMs;
    std::uint64_t bytes;
    bool finished;
  };
  const Report reports[] = {
      {'S', "A.BIN", 1000, 0, false},    // new file: shown
      {'S', "A.BIN", 1100, 100, false},  // too soon
      {'S', "A.BIN", 1250, 250, false},  // 250 ms on: shown
      {'S', "A.BIN", 1400, 400, false},  // too soon
      {'S', "A.BIN", 1450, 1000, true},  // the end: shown
      {'S', "A.BIN", 1460, 1000, true},  // the end again: not
      {'R', "B.BIN", 1470, 0, false},    // new file at once
      {'R', "B.BIN", 1480, 1000, true},
  };
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "headless");
    std::vector<std::pair<std::string, bool>> lines;
    TransferHooks hooks;
    hooks.liveProgress = live;
    hooks.progress = [&](std::string_view line, bool final) { lines.emplace_back(line, final); };
    ProgressView view(hooks);
    for (const Report& r : reports) {
      ZmodemProgress p;
      p.direction = r.direction;
      p.name = r.name;
      p.bytes = r.bytes;
      p.total = 1000;
      p.startMs = r.direction == 'S' ? 1000 : 1470;
      p.nowMs = r.nowMs;
      p.finished = r.finished;
      view.show(p);
    }
    std::vector<std::string> starts;
    for (const auto& [line, final] : lines) {
      starts.push_back(line.substr(0, line.find(':')) + (final ? " (final)" : ""));
    }
    if (live) {
      EXPECT_EQ(starts,
                (std::vector<std::string>{"Sending A.BIN", "Sending A.BIN", "Sent A.BIN (final)",
                                          "Receiving B.BIN", "Received B.BIN (final)"}));
      EXPECT_EQ(lines[1].first.substr(0, 26), "Sending A.BIN: 250 of 1000");
    } else {
      EXPECT_EQ(starts, (std::vector<std::string>{"Sent A.BIN (final)", "Received B.BIN (final)"}));
    }
  }
}

}  // namespace kivo
