// The local console as the programs open it: the settings from the
// environment, and the notes of the display and the keyboard, each said
// once.
#include "platform/sysop_console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"

namespace kivo {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

struct NotesCase {
  const char* what;
  const char* local;
  const char* keys;
  std::vector<std::string> noteStarts;
};

TEST(LocalConsole, EachUnusableSettingIsSaidOnce) {
  const NotesCase cases[] = {
      {"headless by choice", "none", "", {}},
      // The display and the keyboard both read KIVO_LOCAL: one line.
      {"unknown local", "vga", "", {"KIVO_LOCAL: unknown value 'vga' (tty or none)"}},
      // Two faults, two lines, the display's first.
      {"unknown local, missing keys",
       "vga",
       "/nonexistent/keys",
       {"KIVO_LOCAL: unknown value 'vga' (tty or none)",
        "KIVO_KEYS: cannot open /nonexistent/keys"}},
  };
  FakeClock clock;
  for (const NotesCase& c : cases) {
    ScopedEnv local("KIVO_LOCAL", c.local);
    ScopedEnv keys("KIVO_KEYS", c.keys);
    LocalConsole console = openLocalConsole(LineUse{}, clock);
    ASSERT_NE(console.display, nullptr) << c.what;
    ASSERT_NE(console.keyboard, nullptr) << c.what;
    EXPECT_FALSE(console.display->active()) << c.what;
    EXPECT_EQ(console.settings.local, c.local) << c.what;
    EXPECT_EQ(console.settings.keys, c.keys) << c.what;
    const std::vector<std::string> notes = console.notes();
    ASSERT_EQ(notes.size(), c.noteStarts.size()) << c.what;
    for (std::size_t i = 0; i < notes.size(); ++i)
      EXPECT_EQ(notes[i].rfind(c.noteStarts[i], 0), 0u) << c.what << ": " << notes[i];
  }
}

}  // namespace
}  // namespace kivo
