// A line whose device has modem lines (a serial port): the carrier is DCD.
// There is no serial port with a modem here and a pty has no DCD, so the
// device is a socket pair whose modem lines the test sets; everything above
// the TIOCMGET call is the serial backend's own code.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/line_stream.h"
#include "platform/line_test_support.h"

namespace kivo {
namespace {

using namespace linetest;

class ModemLine : public StreamLine {
 public:
  ModemLine(int fd, const std::atomic<bool>& dcd) : StreamLine(LineOptions{}), fd_(fd), dcd_(dcd) {}

 protected:
  bool openStream() override {
    setDescriptors(fd_, fd_, false);
    return true;
  }
  bool readModemLines(bool& dcd) override {
    dcd = dcd_.load();
    return true;
  }

 private:
  int fd_;
  const std::atomic<bool>& dcd_;
};

TEST(ModemLines, APortWithoutCarrierIsALostCallerFromTheStart) {
  // The default /dev/ttyS0 of a machine where nobody called: DCD low.
  SocketPair pair;
  std::atomic<bool> dcd{false};
  ModemLine line(pair.line, dcd);
  ASSERT_NE(line.init(), 0);
  EXPECT_FALSE(carrier(line));
}

TEST(ModemLines, DcdDroppingMidCallIsALostCarrier) {
  SocketPair pair;
  std::atomic<bool> dcd{true};
  ModemLine line(pair.line, dcd);
  ASSERT_NE(line.init(), 0);
  writeAll(pair.peer, "x");
  EXPECT_EQ(receiveBytes(line, 1), "x");
  EXPECT_TRUE(carrier(line));
  dcd = false;  // the modem hung up; the socket itself stays open
  EXPECT_TRUE(waitCarrierLost(line));
}

}  // namespace
}  // namespace kivo
