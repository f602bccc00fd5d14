// Outside text at each place the door writes it: the logs, the error
// lines, the caller's line on the local screen, the area list, the
// requests no file matched. Each hostile text must arrive there exactly as
// cleanOutsideText leaves it.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "door/catalogue.h"
#include "door/door_exit.h"
#include "door/door_fixture.h"
#include "door/door_run.h"
#include "door/transfer_results.h"
#include "platform/outside_text.h"

namespace kivo {
namespace {

using namespace std::string_literals;

// Between markers, so that a check sees exactly what the place made of it.
const std::string kHostile[] = {
    "<<\x1b[2J\x1b[H\x1b]0;owned\x07X>>",
    "<<name\r\n> 12:00:00  Downloaded: FAKE.ZIP>>",
    "<<\x1bP$q\x1b\\\x1b_apc\x1b\\\x9b"
    "31m\x81>>",
    "<<a\0b\x7f\x08\x18\x0c>>"s,
};

class OutsideTextPlacesTest : public DoorTest {
 protected:
  static SampleOptions onLine() {
    SampleOptions o;
    o.speed = 2400;
    return o;
  }
  OutsideTextPlacesTest() : DoorTest(onLine()) {}
  void SetUp() override {
    startUp(door);
    line.sent.clear();
  }
  static bool holds(const std::string& where, const std::string& hostile) {
    return where.find(cleanOutsideText(hostile)) != std::string::npos;
  }
};

TEST_F(OutsideTextPlacesTest, BothLogs) {
  for (const std::string& h : kHostile) {
    SCOPED_TRACE(quoteOutsideText(h, 80));
    writeDoorLog(door, "> " + h);
    logEvent(door, h);
    writeBbsLog(door, h);
    EXPECT_TRUE(holds(doorLog(), "> " + h));
    EXPECT_TRUE(holds(doorLog(), "  " + h));
    EXPECT_TRUE(holds(readC("RA/RA.LOG"), h));
  }
  // Only the lines' own CR LF are left.
  for (const std::string& log : {doorLog(), readC("RA/RA.LOG")}) {
    std::string rest;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log.compare(i, 2, "\r\n") == 0) {
        ++i;
        continue;
      }
      rest += log[i];
    }
    EXPECT_EQ(cleanOutsideText(rest), rest);
  }
}

TEST_F(OutsideTextPlacesTest, ErrorLinesOnTheScreenAndInTheLog) {
  for (const std::string& h : kHostile) {
    SCOPED_TRACE(quoteOutsideText(h, 80));
    EXPECT_EQ(endCodeOf([&] { stopWithError(door, h + " not found !"); }), 0);
    EXPECT_TRUE(screenShows(cleanOutsideText(h))) << screenText();
    EXPECT_TRUE(holds(doorLog(), "\xFE ERROR: " + h + " not found !"));
  }
}

TEST_F(OutsideTextPlacesTest, TheSystemNameWhenAnErrorSendsTheCallerBack) {
  kit.ra.raConfig.setSystemName(kHostile[0]);
  EXPECT_EQ(endCodeOf([&] { errorExit(door, "Bad thing", true); }), 0);
  EXPECT_TRUE(holds(line.sent, "returning you to " + kHostile[0])) << line.sent;
}

TEST_F(OutsideTextPlacesTest, TheCallersNameAndPlaceOnTheLocalScreen) {
  for (const std::string& h : kHostile) {
    SCOPED_TRACE(quoteOutsideText(h, 80));
    ExitInfo hostile = kit.ra.exitInfo;
    hostile.setUserName(h.substr(0, 30));
    hostile.setUserLocation(h.substr(0, 20));
    ExitInfo clean = hostile;
    clean.setUserName(cleanOutsideText(h.substr(0, 30)));
    clean.setUserLocation(cleanOutsideText(h.substr(0, 20)));
    EXPECT_EQ(callerLine(hostile, 10), callerLine(clean, 10));
  }
}

TEST_F(OutsideTextPlacesTest, AreaNamesInTheList) {
  std::string bytes;
  for (const std::string& h : kHostile) {
    FileArea a;
    a.setName(h.substr(0, 40));
    a.setPath("C:\\FILES\\GENERAL\\");
    bytes += bytesOf(a);
  }
  writeC("RA/FILES.RA", bytes);
  line.type("\r");
  showFileAreas(door);
  for (std::size_t n = 0; n < std::size(kHostile); ++n) {
    FileArea a;
    a.setName(kHostile[n].substr(0, 40));  // as the record holds it
    const PString shown = fileAreaLine(static_cast<int>(n + 1), cleanOutsideText(a.name().view()));
    EXPECT_NE(line.sent.find(shown.str()), std::string::npos)
        << quoteOutsideText(kHostile[n], 80) << line.sent;
  }
}

TEST_F(OutsideTextPlacesTest, RequestsThatMatchedNothing) {
  // Lines of a request list: CR and LF end a line there, the rest is kept.
  std::string list;
  for (const std::string& h : kHostile) {
    if (h.find_first_of("\r\n") == std::string::npos) list += h + "\r\n";
  }
  writeNode("kivo.#$$", list);
  reportUnmatchedRequests(door);
  for (const std::string& h : kHostile) {
    if (h.find_first_of("\r\n") != std::string::npos) continue;
    SCOPED_TRACE(quoteOutsideText(h, 80));
    const std::string told =
        "No file was sent for " + door.state.primaryColourCode.str() + cleanOutsideText(h);
    EXPECT_NE(line.sent.find(told), std::string::npos) << line.sent;
    EXPECT_TRUE(holds(doorLog(), "No file sent for " + h));
  }
}

}  // namespace
}  // namespace kivo
