/*
 * Picks one of three sound outputs from a setting string: a kernel input device, a WAV file, or
 * silence. makeSpeaker parses the setting and falls back to the silent output when opening fails,
 * so its result is not null. The WAV output writes behind the clock: a change of tone first adds
 * the samples of the sound that lasted until now. It keeps a reference to the Clock, which must
 * therefore outlive it.
 */
#include "platform/speaker_backends.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {
namespace {

class NoSpeaker final : public Speaker {
 public:
  void tone(int) override {}
  void silence() override {}
};

// The PC speaker through the kernel's pcspkr input driver.
class PcSpeaker final : public Speaker {
 public:
  explicit PcSpeaker(int fd) : fd_(fd) {}
  ~PcSpeaker() override {
    // A tone lasts until a zero value is sent, so it is switched off while the descriptor is still
    // open.
    send(0);
    ::close(fd_);
  }
  void tone(int hz) override { send(hz); }
  void silence() override { send(0); }

 private:
  void send(int hz) {
    input_event ev{};
    ev.type = EV_SND;
    ev.code = SND_TONE;
    ev.value = std::max(hz, 0);
    // A lost tone is no reason to stop the door.
    [[maybe_unused]] ssize_t n = ::write(fd_, &ev, sizeof ev);
  }
  int fd_;
};

std::string findPcspkrDevice() {
  static constexpr const char* kDir = "/dev/input/by-path";
  DIR* dir = ::opendir(kDir);
  if (!dir) return {};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (std::strstr(e->d_name, "pcspkr")) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  if (names.empty()) return {};
  // readdir gives names in no fixed order; sorting makes the choice repeatable when several match.
  std::sort(names.begin(), names.end());
  return std::string(kDir) + "/" + names.front();
}

std::unique_ptr<Speaker> openPcspkr(std::string device) {
  if (device.empty()) device = findPcspkrDevice();
  if (device.empty()) return nullptr;
  int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::make_unique<PcSpeaker>(fd);
}

// Square waves into a WAV file, timed from the clock.
class WavSpeaker final : public Speaker {
 public:
  static constexpr int kRate = 44100;
  static constexpr std::int16_t kAmplitude = 8000;
  static constexpr std::int64_t kMaxStretchMs = 30000;

  WavSpeaker(std::FILE* f, Clock& clock) : f_(f), clock_(clock) { writeHeader(); }
  ~WavSpeaker() override {
    // A tone still on at the end is written up to now; after a silence the
    // file ends with it.
    if (started_ && hz_ != 0) advanceTo(clock_.monotonicMs());
    writeHeader();
    std::fclose(f_);
  }

  void tone(int hz) override { change(std::max(hz, 0)); }
  void silence() override {
    change(0);
    // Bringing the sizes up to date at each silence leaves a readable file even if the destructor
    // does not run.
    writeHeader();
  }

 private:
  void change(int hz) {
    const std::int64_t now = clock_.monotonicMs();
    // The elapsed time belongs to the old hz_, so it is written before the new value is stored.
    // Time before the first call is not recorded.
    if (started_) advanceTo(now);
    started_ = true;
    lastMs_ = now;
    hz_ = hz;
  }

  // Writes the current sound from lastMs_ up to now.
  void advanceTo(std::int64_t now) {
    std::int64_t stretch = std::clamp<std::int64_t>(now - lastMs_, 0, kMaxStretchMs);
    heardMs_ += stretch;
    // Samples are counted from the total time, so rounding does not add up: ten stretches of 1 ms
    // end at sample 441, where rounding each to 44 would give 440.
    const std::int64_t target = heardMs_ * kRate / 1000;
    std::uint8_t chunk[8192];
    std::size_t used = 0;
    // Capping the step at half the rate means one subtraction is enough to bring phase_ back below
    // kRate. At 441 Hz a cycle is 100 samples, 50 high and 50 low.
    const int step = std::min(hz_, kRate / 2);
    for (; samples_ < target; ++samples_) {
      std::int16_t v = 0;
      if (hz_ != 0) {
        // phase_ / kRate is the position in the cycle: the first half is
        // high, the second low. It runs on across tones.
        v = phase_ < kRate / 2 ? kAmplitude : static_cast<std::int16_t>(-kAmplitude);
        phase_ += step;
        if (phase_ >= kRate) phase_ -= kRate;
      }
      chunk[used++] = static_cast<std::uint8_t>(v & 0xFF);
      chunk[used++] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
      if (used == sizeof chunk) {
        std::fwrite(chunk, 1, used, f_);
        used = 0;
      }
    }
    std::fwrite(chunk, 1, used, f_);
  }

  void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }

  void writeHeader() {
    // The limit leaves room for the 36 header bytes added below, so the 32-bit RIFF size cannot
    // wrap.
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(
        std::min<std::int64_t>(samples_ * 2, std::int64_t{0xFFFFFFFF} - 36));
    std::uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);  // PCM format chunk size
    put16(h + 20, 1);   // PCM
    put16(h + 22, 1);   // mono
    put32(h + 24, kRate);
    put32(h + 28, kRate * 2);
    put16(h + 32, 2);   // bytes per sample frame
    put16(h + 34, 16);  // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    long end = std::ftell(f_);
    std::fseek(f_, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, f_);
    // On the first call, writing the header itself leaves the position at 44, where the samples
    // begin; later calls return to the old end so that new samples append.
    if (end > static_cast<long>(sizeof h)) std::fseek(f_, end, SEEK_SET);
    std::fflush(f_);
  }

  std::FILE* f_;
  Clock& clock_;
  bool started_ = false;
  int hz_ = 0;
  std::int64_t lastMs_ = 0;
  std::int64_t heardMs_ = 0;
  std::int64_t samples_ = 0;
  int phase_ = 0;
};

std::unique_ptr<Speaker> openWav(const std::string& path, Clock& clock) {
  if (path.empty()) return nullptr;
  std::FILE* f = std::fopen(path.c_str(), "w+be");
  if (!f) return nullptr;
  return std::make_unique<WavSpeaker>(f, clock);
}

}  // namespace

std::unique_ptr<Speaker> makeSpeaker(const char* setting, Clock& clock) {
  std::string_view s = setting ? setting : "";
  std::unique_ptr<Speaker> speaker;
  if (s.empty()) {
    speaker = openPcspkr({});
  } else if (s == "pcspkr") {
    speaker = openPcspkr({});
  } else if (s.starts_with("pcspkr:")) {
    speaker = openPcspkr(std::string(s.substr(7)));
  } else if (s.starts_with("wav:")) {
    speaker = openWav(std::string(s.substr(4)), clock);
  }
  // Unknown settings, as well as failed opens, end here.
  if (!speaker) speaker = std::make_unique<NoSpeaker>();
  return speaker;
}

std::unique_ptr<Speaker> makeSpeaker(const char* setting) {
  return makeSpeaker(setting, systemClock());
}

// Tells what was really opened: a pcspkr setting whose device could not be opened reports None.
SpeakerKind speakerKind(const Speaker& speaker) {
  if (dynamic_cast<const PcSpeaker*>(&speaker)) return SpeakerKind::Pcspkr;
  if (dynamic_cast<const WavSpeaker*>(&speaker)) return SpeakerKind::Wav;
  return SpeakerKind::None;
}

}  // namespace kivo
