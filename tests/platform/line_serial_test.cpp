// The serial backend over a pty pair: the test holds the master (the modem
// side), the line opens the slave as its serial device. A pty has no modem
// lines, so the carrier lasts until the master hangs up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/line_backends.h"
#include "platform/line_test_support.h"

namespace kivo {
namespace {

using namespace linetest;

struct Pty {
  int master = -1;
  std::string slaveName;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    char name[128];
    if (ptsname_r(master, name, sizeof name) == 0) slaveName = name;
  }
  ~Pty() { hangUp(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  void hangUp() {
    if (master >= 0) close(master);
    master = -1;
  }
  // The slave's settings, as any opener of the device sees them.
  termios settings() const {
    termios t{};
    int fd = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      tcgetattr(fd, &t);
      close(fd);
    }
    return t;
  }
};

struct SerialFixture : ::testing::Test {
  Pty pty;
  void SetUp() override { ASSERT_FALSE(pty.slaveName.empty()); }
};

TEST_F(SerialFixture, RunsRaw8N1AtTheCodesSpeedWithTheAskedFlowControl) {
  std::unique_ptr<Line> line = makeLineFromSetting("serial:" + pty.slaveName);
  ASSERT_EQ(line->init(), 5);
  line->setFlowControl(0xFB);
  line->setSpeed(0xE3);
  termios t = pty.settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(cfgetispeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | HUPCL), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_iflag & IXON, 0u);
  EXPECT_NE(t.c_iflag & IXOFF, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  struct Speed {
    std::uint8_t code;
    speed_t rate;
  };
  const Speed kSpeeds[] = {{0x43, B300}, {0xA3, B2400}, {0x03, B19200}, {0x23, B38400}};
  for (const Speed& s : kSpeeds) {
    line->setSpeed(s.code);
    termios now = pty.settings();
    EXPECT_EQ(cfgetospeed(&now), s.rate) << int(s.code);
  }

  line->setFlowControl(0x00);
  t = pty.settings();
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(SerialFixture, ALockedRateIgnoresTheSpeedCode) {
  std::unique_ptr<Line> line = makeLineFromSetting("serial:" + pty.slaveName + "@115200");
  ASSERT_NE(line->init(), 0);
  line->setSpeed(0x43);
  termios t = pty.settings();
  EXPECT_EQ(cfgetospeed(&t), B115200);
}

TEST_F(SerialFixture, ARateTheHostCannotSetHasNoDriver) {
  std::unique_ptr<Line> line = makeLineFromSetting("serial:" + pty.slaveName + "@12345");
  EXPECT_EQ(line->init(), 0);
  EXPECT_NE(line->lastError().find("12345"), std::string::npos);
}

TEST_F(SerialFixture, BytesGoBothWaysUntranslated) {
  std::unique_ptr<Line> line = makeLineFromSetting("serial:" + pty.slaveName);
  ASSERT_NE(line->init(), 0);
  line->setFlowControl(0x00);  // XON and XOFF are data here
  line->setSpeed(0x23);
  const std::string bytes(
      "A\r\n\xFF\x00\x11\x13\x7F"
      "B",
      9);
  sendText(*line, bytes);
  EXPECT_EQ(readBytes(pty.master, bytes.size()), bytes);
  writeAll(pty.master, bytes);
  EXPECT_EQ(receiveBytes(*line, bytes.size()), bytes);
  EXPECT_TRUE(carrier(*line));
  EXPECT_TRUE(waitOutputEmpty(*line));
}

TEST_F(SerialFixture, AHangUpDropsTheCarrier) {
  std::unique_ptr<Line> line = makeLineFromSetting("serial:" + pty.slaveName);
  ASSERT_NE(line->init(), 0);
  EXPECT_TRUE(carrier(*line));
  line->setDtr(false);  // no DTR on a pty: nothing happens, nothing breaks
  line->setDtr(true);
  EXPECT_TRUE(carrier(*line));
  pty.hangUp();
  EXPECT_TRUE(waitCarrierLost(*line));
}

TEST_F(SerialFixture, DeinitPutsTheSettingsBackWithoutHangUpOnClose) {
  // The port as the BBS left it: cooked, 2400 bps, hang up on close.
  {
    int fd = open(pty.slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    t.c_lflag |= ICANON | ECHO;
    t.c_cflag |= HUPCL;
    cfsetospeed(&t, B2400);
    cfsetispeed(&t, B2400);
    tcsetattr(fd, TCSANOW, &t);
    close(fd);
  }
  std::unique_ptr<Line> line = makeLineFromSetting("serial:" + pty.slaveName);
  ASSERT_NE(line->init(), 0);
  line->setSpeed(0x23);
  EXPECT_EQ(pty.settings().c_cflag & HUPCL, 0u);
  line->deinit();
  termios back = pty.settings();
  EXPECT_NE(back.c_lflag & ICANON, 0u);
  EXPECT_NE(back.c_lflag & ECHO, 0u);
  EXPECT_EQ(cfgetospeed(&back), B2400);
  EXPECT_EQ(back.c_cflag & HUPCL, 0u);
  // After the transfer program, init takes the port again at the last speed.
  ASSERT_NE(line->init(), 0);
  termios again = pty.settings();
  EXPECT_EQ(cfgetospeed(&again), B38400);
  EXPECT_EQ(again.c_lflag & ICANON, 0u);
}

TEST_F(SerialFixture, ReleaseKeepsTheDeviceOpenButPrivate) {
  std::unique_ptr<Line> line = makeLineFromSetting("serial:" + pty.slaveName);
  ASSERT_NE(line->init(), 0);
  sendText(*line, "bye");
  EXPECT_EQ(readBytes(pty.master, 3), "bye");
  line->release();
  int fd = line->fd();
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);              // still open
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);  // the child opens the device itself
  ASSERT_TRUE(line->reacquire());
  writeAll(pty.master, "hi");
  EXPECT_EQ(receiveBytes(*line, 2), "hi");
}

TEST_F(SerialFixture, PurgeDropsTheDriverBuffer) {
  LineOptions options;
  options.outputBuffer = 256 * 1024;
  std::unique_ptr<Line> line = makeLineFromSetting("serial:" + pty.slaveName, options);
  ASSERT_NE(line->init(), 0);
  line->setFlowControl(0x00);
  // The master does not read: the pty's buffer fills, the rest waits in the
  // driver until the purge drops it.
  const std::size_t kSent = 200000;
  for (std::size_t i = 0; i < kSent; ++i) line->sendByte('q');
  line->purgeOutput();
  sendText(*line, "Z");
  std::string got = readPumping(*line, pty.master, 'Z');
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 'Z');
  EXPECT_LT(got.size(), kSent + 1);
  EXPECT_EQ(got.find_first_not_of('q'), got.size() - 1);
}

}  // namespace
}  // namespace kivo
