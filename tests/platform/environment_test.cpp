// The environment lookups: exact names, and names compared in upper case.
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kivo {
namespace {

// A variable of this test alone, set for one case and removed after it.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const char* value) : name_(std::move(name)) {
    ::setenv(name_.c_str(), value, 1);
  }
  ~ScopedVariable() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

std::string uniqueName(std::string_view stem) {
  return std::string(stem) + "_" + std::to_string(::getpid());
}

TEST(Environment, UpperCaseLookupFindsAnySpellingOfTheName) {
  const std::string upper = uniqueName("KIVOTESTLOG");
  struct Case {
    std::string exported;
  };
  const Case cases[] = {
      {upper}, {"kivotestlog" + upper.substr(11)}, {"KivoTestLog" + upper.substr(11)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exported);
    ScopedVariable v(c.exported, "C:\\RA\\DSZ.LOG");
    EXPECT_EQ(processEnvironmentUpperCase(upper), "C:\\RA\\DSZ.LOG");
    // The exact lookup finds only the name as it is written.
    EXPECT_EQ(processEnvironment(upper).has_value(), c.exported == upper);
  }
  EXPECT_FALSE(processEnvironmentUpperCase(upper).has_value());
}

TEST(Environment, UpperCaseLookupPrefersTheExactName) {
  const std::string upper = uniqueName("KIVOTESTPICK");
  ScopedVariable lower("kivotestpick" + upper.substr(12), "lower");
  ScopedVariable exact(upper, "exact");
  EXPECT_EQ(processEnvironmentUpperCase(upper), "exact");
}

TEST(Environment, UpperCaseLookupMatchesNoLongerOrShorterName) {
  const std::string upper = uniqueName("KIVOTESTLEN");
  ScopedVariable longer(upper + "X", "longer");
  ScopedVariable shorter(upper.substr(0, upper.size() - 1), "shorter");
  EXPECT_FALSE(processEnvironmentUpperCase(upper).has_value());
  EXPECT_FALSE(processEnvironmentUpperCase("").has_value());
}

}  // namespace
}  // namespace kivo
