/*
 * Drives the sound backends that makeSpeaker picks from a setting string, and reads back what they
 * left on disk. Tones and silences get their length from the fake clock alone, so a test
 * alternates speaker calls with clock.delay and need not wait in real time. The WAV tests mostly
 * close the speaker by leaving an inner scope, then parse the file with Wav and check length,
 * pitch and silence; the device test decodes input events instead. Settings that cannot be opened
 * must still give a speaker that accepts calls.
 */
#include "platform/speaker_backends.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"

namespace kivo {
namespace {

// The process id keeps test processes that run at the same time from sharing a file.
std::string tempPath(const std::string& name) {
  return ::testing::TempDir() + "kivo_speaker_" + std::to_string(::getpid()) + "_" + name;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only the top byte needs the cast: the others fit in an int after shifting, while a byte of 0x80
// or more shifted by 24 would reach the sign bit.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

struct Wav {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0, bits = 0;
  std::vector<std::int16_t> samples;

  static Wav parse(const std::vector<std::uint8_t>& b) {
    Wav w;
    EXPECT_GE(b.size(), 44u);
    // EXPECT_GE does not stop the function, so this return keeps the fixed header offsets below in
    // range.
    if (b.size() < 44) return w;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(le16(b, 20), 1);  // PCM
    w.channels = le16(b, 22);
    w.rate = le32(b, 24);
    // Bytes per second: one channel of two-byte samples.
    EXPECT_EQ(le32(b, 28), w.rate * 2);
    w.bits = le16(b, 34);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), b.size() - 44);
    for (std::size_t i = 44; i + 1 < b.size(); i += 2)
      w.samples.push_back(static_cast<std::int16_t>(le16(b, i)));
    return w;
  }

  std::size_t at(std::int64_t ms) const { return static_cast<std::size_t>(ms * rate / 1000); }
  double durationMs() const { return 1000.0 * static_cast<double>(samples.size()) / rate; }

  // Frequency of the samples from fromMs to toMs by counting sign changes.
  double frequency(std::int64_t fromMs, std::int64_t toMs) const {
    // A square wave changes sign twice per cycle: 440 Hz over 0.5 s gives about 440 crossings, and
    // 440 / 2 / 0.5 = 440. Zero counts with the positive samples.
    int crossings = 0;
    for (std::size_t i = at(fromMs) + 1; i < at(toMs); ++i)
      if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    return crossings / 2.0 / (static_cast<double>(toMs - fromMs) / 1000.0);
  }
  bool silent(std::int64_t fromMs, std::int64_t toMs) const {
    for (std::size_t i = at(fromMs); i < at(toMs); ++i)
      if (samples[i] != 0) return false;
    return true;
  }
};

TEST(WavSpeaker, SquareWavesAndSilenceTimedFromTheClock) {
  const std::string path = tempPath("tones.wav");
  FakeClock clock;
  clock.advance(12345);  // the file starts at the first event, not at 0
  {
    auto speaker = makeSpeaker(("wav:" + path).c_str(), clock);
    ASSERT_EQ(speakerKind(*speaker), SpeakerKind::Wav);
    speaker->tone(440);
    clock.delay(500);
    speaker->silence();
    clock.delay(250);
    speaker->tone(1000);
    clock.delay(250);
    speaker->tone(2500);
    clock.delay(100);
    speaker->silence();
    clock.delay(5000);  // after the last silence: not part of the file
  }
  Wav w = Wav::parse(readFile(path));
  EXPECT_GE(w.rate, 8000u);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 16);
  // 500 + 250 + 250 + 100 ms; the 5000 ms after the last silence add no samples.
  EXPECT_EQ(w.samples.size(), w.at(1100));
  EXPECT_NEAR(w.frequency(0, 500), 440, 440 * 0.01);
  EXPECT_TRUE(w.silent(500, 750));
  EXPECT_NEAR(w.frequency(750, 1000), 1000, 1000 * 0.01);
  EXPECT_NEAR(w.frequency(1000, 1100), 2500, 2500 * 0.02);
  std::remove(path.c_str());
}

TEST(WavSpeaker, HeaderIsValidWhileStillOpen) {
  const std::string path = tempPath("open.wav");
  FakeClock clock;
  auto speaker = makeSpeaker(("wav:" + path).c_str(), clock);
  speaker->tone(800);
  clock.delay(200);
  speaker->silence();
  // The speaker still exists here, so the sizes in the header must already match the samples once
  // silence() returns.
  Wav w = Wav::parse(readFile(path));
  EXPECT_EQ(w.samples.size(), w.at(200));
  speaker.reset();
  std::remove(path.c_str());
}

TEST(WavSpeaker, ToneStillOnAtTheEndIsWrittenUpToThen) {
  const std::string path = tempPath("open_tone.wav");
  FakeClock clock;
  {
    auto speaker = makeSpeaker(("wav:" + path).c_str(), clock);
    speaker->tone(300);
    clock.delay(300);
  }
  // No silence() was called: the speaker's destruction at 300 ms has to end the tone and write its
  // samples.
  Wav w = Wav::parse(readFile(path));
  EXPECT_EQ(w.samples.size(), w.at(300));
  EXPECT_NEAR(w.frequency(0, 300), 300, 3);
  std::remove(path.c_str());
}

TEST(WavSpeaker, IdleSilenceIsShortenedToThirtySeconds) {
  const std::string path = tempPath("idle.wav");
  FakeClock clock;
  {
    auto speaker = makeSpeaker(("wav:" + path).c_str(), clock);
    speaker->tone(500);
    clock.delay(100);
    speaker->silence();
    clock.delay(3600 * 1000);  // an hour between two tunes
    speaker->tone(500);
    clock.delay(100);
    speaker->silence();
  }
  Wav w = Wav::parse(readFile(path));
  // 100 ms of tone, 30000 ms left of the hour, 100 ms of tone.
  EXPECT_EQ(w.samples.size(), w.at(30200));
  EXPECT_TRUE(w.silent(100, 30100));
  EXPECT_NEAR(w.frequency(30100, 30200), 500, 10);
  std::remove(path.c_str());
}

TEST(WavSpeaker, SoxReadsTheLength) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
  const std::string path = tempPath("sox.wav");
  FakeClock clock;
  {
    auto speaker = makeSpeaker(("wav:" + path).c_str(), clock);
    speaker->tone(440);
    clock.delay(1500);
    speaker->silence();
  }
  std::FILE* p = ::popen(("sox --i -D '" + path + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  // Reading one byte less than the zeroed buffer holds keeps a terminator for atof.
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  ASSERT_GT(n, 0u);
  EXPECT_NEAR(std::atof(buf), 1.5, 0.001);
  std::remove(path.c_str());
}

TEST(PcSpeaker, WritesSoundEventsToTheDevice) {
  // A plain file stands in for the input device: the events land in it.
  const std::string path = tempPath("pcspkr.events");
  { std::ofstream touch(path); }
  FakeClock clock;
  {
    auto speaker = makeSpeaker(("pcspkr:" + path).c_str(), clock);
    ASSERT_EQ(speakerKind(*speaker), SpeakerKind::Pcspkr);
    speaker->tone(523);
    speaker->silence();
    speaker->tone(7902);
  }
  auto bytes = readFile(path);
  // Must be an ASSERT, since the loop below copies four whole events out of the buffer.
  ASSERT_EQ(bytes.size(), 4 * sizeof(input_event));
  std::vector<int> values;
  for (std::size_t i = 0; i < 4; ++i) {
    input_event ev;
    // Copying avoids reading the byte buffer through a pointer to another type.
    std::memcpy(&ev, bytes.data() + i * sizeof ev, sizeof ev);
    EXPECT_EQ(ev.type, EV_SND);
    EXPECT_EQ(ev.code, SND_TONE);
    values.push_back(ev.value);
  }
  // The last zero: the speaker is silenced when it goes away.
  EXPECT_EQ(values, (std::vector<int>{523, 0, 7902, 0}));
  std::remove(path.c_str());
}

TEST(MakeSpeaker, FallsBackToNone) {
  FakeClock clock;
  // Covers the explicit choice, a device and a file that cannot be opened, an empty path and an
  // unknown name.
  const char* settings[] = {
      "none", "pcspkr:/nonexistent/device", "wav:", "wav:/nonexistent/directory/file.wav", "beeper",
  };
  for (const char* s : settings) {
    auto speaker = makeSpeaker(s, clock);
    ASSERT_NE(speaker, nullptr) << s;
    EXPECT_EQ(speakerKind(*speaker), SpeakerKind::None) << s;
    // The fallback must accept the same calls, so callers need no check for a missing speaker.
    speaker->tone(440);
    speaker->silence();
  }
}

}  // namespace
}  // namespace kivo
