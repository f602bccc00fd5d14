/*
 * Drives the keyboards that makeLocalKeyboard builds from the settings, using pipes and a key file
 * in place of a terminal. Bytes written to a pipe are read and decoded when keyWaiting is called,
 * and readKey then hands out the BIOS bytes one by one. The escape delay follows the clock passed
 * to the factory, so most timing is stepped by hand with FakeClock; one test uses the real clock
 * to see a poll() wake up. The last tests cover which settings give no local keys, and when a note
 * explains why.
 */
#include "platform/keyboard_tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "platform/keyboard.h"

namespace kivo {
namespace {

using Bytes = std::vector<int>;

Bytes drain(Keyboard& k) {
  Bytes out;
  while (k.keyWaiting()) out.push_back(k.readKey());
  return out;
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero timeout asks for the state at this moment without waiting. A hang-up reported without
  // POLLIN does not count as readable.
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void writeAll(int fd, const std::string& s) {
  // ASSERT_EQ returns from the function it stands in, so this helper must be void, and a failed
  // write ends the helper but not the test that called it.
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// Owns both ends. In the tests it is declared before the keyboard, so the keyboard is destroyed
// first and never outlives the descriptor it reads.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    closeWrite();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    // The reset lets a test close the write end early without the destructor closing that number a
    // second time.
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

LocalSettings keysFrom(std::string keys) {
  LocalSettings s;
  s.keys = std::move(keys);
  return s;
}

TEST(KivoKeysFd, TypesF10AndAltCThroughAPipe) {
  Pipe pipe;
  FakeClock clock;
  std::string note;
  auto kb = makeLocalKeyboard(keysFrom("fd:" + std::to_string(pipe.readEnd())), {}, clock, &note);
  EXPECT_EQ(note, "");
  EXPECT_FALSE(kb->keyWaiting());
  // The literal is broken before the 'c' because that letter is a hex digit and would be taken
  // into the \x1b escape.
  writeAll(pipe.writeEnd(),
           "\x1b[21~\x1b"
           "cY\r");
  EXPECT_EQ(drain(*kb), (Bytes{0, scan::F10, 0, scan::AltC, 'Y', 13}));
  writeAll(pipe.writeEnd(), "\x1bOA");  // bytes that arrive later are read then
  EXPECT_EQ(drain(*kb), (Bytes{0, scan::Up}));
}

TEST(KivoKeysFd, LoneEscIsDeliveredAfterTheDelayOfTheClock) {
  Pipe pipe;
  FakeClock clock;
  auto kb = makeLocalKeyboard(keysFrom("fd:" + std::to_string(pipe.readEnd())), {}, clock);
  writeAll(pipe.writeEnd(), "\x1b");
  // This call takes the ESC from the pipe, so the delay starts at the clock's present time: after
  // 49 ms the key is still held back, and one more makes the 50.
  EXPECT_FALSE(kb->keyWaiting());
  clock.advance(49);
  EXPECT_FALSE(kb->keyWaiting());
  clock.advance(1);
  EXPECT_EQ(drain(*kb), (Bytes{27}));
}

TEST(KivoKeysFd, EndOfInputResolvesAPendingEsc) {
  Pipe pipe;
  FakeClock clock;
  auto kb = makeLocalKeyboard(keysFrom("fd:" + std::to_string(pipe.readEnd())), {}, clock);
  writeAll(pipe.writeEnd(), "a\x1b");
  pipe.closeWrite();
  // The clock never moves here, so only the closed pipe can have settled the ESC.
  EXPECT_EQ(drain(*kb), (Bytes{'a', 27}));
  EXPECT_FALSE(readable(kb->pollFd())) << "an ended source must not keep a poll() awake";
}

TEST(KivoKeysFd, PollFdIsReadableExactlyWhileThereIsSomethingToTake) {
  Pipe pipe;
  FakeClock clock;
  auto kb = makeLocalKeyboard(keysFrom("fd:" + std::to_string(pipe.readEnd())), {}, clock);
  ASSERT_GE(kb->pollFd(), 0);
  EXPECT_FALSE(readable(kb->pollFd()));
  writeAll(pipe.writeEnd(), "\x1b[A");
  EXPECT_TRUE(readable(kb->pollFd())) << "bytes on the source";
  ASSERT_TRUE(kb->keyWaiting());
  EXPECT_TRUE(readable(kb->pollFd())) << "decoded keys still queued";
  EXPECT_EQ(kb->readKey(), 0);
  // The scan code is still queued after its leading 0 was taken; a caller that went back to poll()
  // between the two must not sleep on half a key.
  EXPECT_TRUE(readable(kb->pollFd()));
  EXPECT_EQ(kb->readKey(), scan::Up);
  EXPECT_FALSE(readable(kb->pollFd()));
}

// The real clock: a poll() on the keyboard wakes by itself when the escape
// delay of a lone ESC runs out.
TEST(KivoKeysFd, PollWakesWhenTheEscapeDelayRunsOut) {
  Pipe pipe;
  auto kb = makeLocalKeyboard(keysFrom("fd:" + std::to_string(pipe.readEnd())), {}, systemClock());
  writeAll(pipe.writeEnd(), "\x1b");
  // Empties the pipe into the decoder first. Otherwise the unread byte would wake the poll below
  // at once and the timer would not be tested.
  EXPECT_FALSE(kb->keyWaiting());
  pollfd p{kb->pollFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1) << "the ESC timer never woke the poll";
  EXPECT_EQ(drain(*kb), (Bytes{27}));
}

TEST(KivoKeysFd, TheDescriptorIsMadeCloseOnExec) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // without O_CLOEXEC, as a parent would hand it over
  FakeClock clock;
  auto kb = makeLocalKeyboard(keysFrom("fd:" + std::to_string(fds[0])), {}, clock);
  EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
  kb.reset();
  // F_GETFD fails with -1 on a closed descriptor, so a result of 0 or more shows that destroying
  // the keyboard left it open.
  EXPECT_GE(fcntl(fds[0], F_GETFD), 0) << "fd:N stays open: it is the caller's";
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(KivoKeysFile, AKeyFileIsTypedWholeAndIsNotCutByTheTypeAhead) {
  std::string path = ::testing::TempDir() + "kivo_keys_test.txt";
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "\x1b[21~";  // 6000 BIOS bytes
  text += "\x1b";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  FakeClock clock;
  auto kb = makeLocalKeyboard(keysFrom(path), {}, clock);
  Bytes out = drain(*kb);
  // 3000 F10 keys of two bytes each, plus the final ESC.
  ASSERT_EQ(out.size(), 6001u);
  for (std::size_t i = 0; i < 6000; i += 2) {
    ASSERT_EQ(out[i], 0) << i;
    ASSERT_EQ(out[i + 1], scan::F10) << i;
  }
  EXPECT_EQ(out.back(), 27) << "a trailing ESC at the end of the file is ESC";
  std::remove(path.c_str());
}

struct BadSetting {
  const char* what;
  LocalSettings settings;
  const char* noteStart;
};

TEST(LocalKeyboardFactory, UnusableSettingsGiveNoKeyboardAndANote) {
  const BadSetting cases[] = {
      {"fd not open", keysFrom("fd:987"), "KIVO_KEYS: fd:987 is not an open descriptor"},
      {"fd not a number", keysFrom("fd:x"), "KIVO_KEYS: fd:x is not an open descriptor"},
      {"missing file", keysFrom("/nonexistent/keys"), "KIVO_KEYS: cannot open /nonexistent/keys"},
      {"unknown local", LocalSettings{"vga", "", ""}, "KIVO_LOCAL: unknown value 'vga'"},
  };
  FakeClock clock;
  for (const BadSetting& c : cases) {
    std::string note;
    auto kb = makeLocalKeyboard(c.settings, {}, clock, &note);
    // The factory still returns an object, one that has no keys, so a caller can use it without a
    // null check. Its descriptor is -1, which poll() ignores.
    ASSERT_NE(kb, nullptr) << c.what;
    EXPECT_FALSE(kb->keyWaiting()) << c.what;
    EXPECT_EQ(kb->pollFd(), -1) << c.what;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the note free.
    EXPECT_EQ(note.rfind(c.noteStart, 0), 0u) << c.what << ": " << note;
  }
}

TEST(LocalKeyboardFactory, NoLocalKeysFromTheCallersLineOrWhenHeadless) {
  FakeClock clock;
  const std::pair<LocalSettings, LineUse> cases[] = {
      {LocalSettings{"none", "", ""}, LineUse{}},
      {LocalSettings{"tty", "", ""}, LineUse{.tty = true}},
      {LocalSettings{"", "", ""}, LineUse{.tty = false, .standardInput = true}},
  };
  for (const auto& [settings, use] : cases) {
    std::string note;
    auto kb = makeLocalKeyboard(settings, use, clock, &note);
    EXPECT_EQ(kb->pollFd(), -1);
    // Unlike the unusable settings above, these cases also end with no keys but must leave the
    // note empty.
    EXPECT_EQ(note, "") << "a deliberate choice is no fault";
  }
}

TEST(LocalKeyboardFactory, KivoKeysWinsOverTheLineUse) {
  Pipe pipe;
  FakeClock clock;
  auto kb = makeLocalKeyboard(keysFrom("fd:" + std::to_string(pipe.readEnd())),
                              LineUse{.tty = true, .standardInput = true}, clock);
  writeAll(pipe.writeEnd(), "\x1bh");
  EXPECT_EQ(drain(*kb), (Bytes{0, scan::AltH}));
}

}  // namespace
}  // namespace kivo
