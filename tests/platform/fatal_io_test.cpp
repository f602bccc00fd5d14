// Fatal input/output error: the message line, then program end with the
// DOS error number.
#include "platform/fatal_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/program_end.h"

namespace kivo {
namespace {

class FatalIo : public ::testing::Test {
 protected:
  // The reporter outlives a single test, and the tests below install lambdas that hold references
  // to their own locals. Passing nullptr drops such a lambda before a later test could call it
  // with those locals gone.
  ~FatalIo() override { setFatalIoReporter(nullptr); }
};

TEST_F(FatalIo, ReportsOneLineThenEndsWithTheNumber) {
  for (int dosError : {2, 5, 100, 101, 103}) {
    SCOPED_TRACE(dosError);
    std::vector<std::string> lines;
    setFatalIoReporter([&](std::string_view line) { lines.emplace_back(line); });
    try {
      fatalIoError(dosError);
      // Reached only if fatalIoError comes back to its caller. The failure does not leave the loop
      // by itself, so the remaining numbers are still tried.
      ADD_FAILURE() << "returned";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.code, dosError);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\xFE ERROR: Fatal input/output error " + std::to_string(dosError));
  }
}

TEST_F(FatalIo, CheckIoPassesSuccessAndEndsOnFailure) {
  int reports = 0;
  setFatalIoReporter([&](std::string_view) { ++reports; });
  EXPECT_NO_THROW(checkIo(0));
  EXPECT_EQ(reports, 0);
  try {
    checkIo(101);
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 101);
  }
  EXPECT_EQ(reports, 1);
}

TEST_F(FatalIo, DefaultReporterWritesTheLineToStderr) {
  setFatalIoReporter(nullptr);
  ::testing::internal::CaptureStderr();
  int code = -1;
  try {
    fatalIoError(6);
  } catch (const ProgramEnd& end) {
    code = end.code;
  }
  // The newline comes from the default reporter: the custom one in the first test receives the
  // same text without it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\xFE ERROR: Fatal input/output error 6\n");
  EXPECT_EQ(code, 6);
}

}  // namespace
}  // namespace kivo
