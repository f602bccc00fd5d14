#include "transfer/zmodem_transfer.h"

#include <algorithm>
#include <string>

#include "platform/dos_directory.h"
#include "platform/dos_drives.h"
#include "platform/line_backends.h"
#include "platform/outside_text.h"
#include "transfer/zmodem_session.h"

namespace kivo {
namespace {

// A directory ready for a name: "\" after a DOS path, "/" after a host one.
std::string withBackslash(std::string dos) {
  const char separator = !dos.empty() && dos[0] == '/' ? '/' : '\\';
  if (dos.empty() || dos.back() != separator) dos.push_back(separator);
  return dos;
}

// Seconds below 10 get a leading zero, so 65 gives "1:05"; a negative time counts as 0.
std::string minutesAndSeconds(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t s = seconds % 60;
  return std::to_string(seconds / 60) + (s < 10 ? ":0" : ":") + std::to_string(s);
}

}  // namespace

std::string uploadsText(bool afterDownloads) {
  // Two lines, each narrower than a terminal, so no word is cut at the edge.
  if (!afterDownloads)
    return "\r\nYou may send your uploads now (ZMODEM).\r\n"
           "To skip them, press Ctrl-X five times.\r\n";
  return "\r\nYou may send your uploads when your downloads are done (ZMODEM).\r\n"
         "To skip the downloads and the uploads, press Ctrl-X five times.\r\n";
}

void ProgressView::show(const ZmodemProgress& p) {
  if (!hooks_.progress) return;
  const std::string key = std::string(1, p.direction) + p.name + std::to_string(p.startMs);
  const bool newFile = key != key_;
  if (newFile) {
    key_ = key;
    ended_ = false;
  }
  if (ended_) return;
  if (p.finished) {
    ended_ = true;
    hooks_.progress(cleanHostText(progressText(p)), true);
    return;
  }
  if (!hooks_.liveProgress) return;
  if (!newFile && p.nowMs - shownMs_ < kLiveStepMs) return;
  shownMs_ = p.nowMs;
  hooks_.progress(cleanHostText(progressText(p)), false);
}

std::string storedAsText(const std::string& sent, const std::string& stored) {
  return "Your upload " + cleanOutsideText(sent) + " is stored as " + stored + "\r\n";
}

std::string progressText(const ZmodemProgress& p) {
  const bool send = p.direction == 'S';
  std::string text =
      p.finished ? (send ? "Sent " : "Received ") : (send ? "Sending " : "Receiving ");
  text += p.name + ": " + std::to_string(p.bytes);
  if (p.total != 0) text += " of " + std::to_string(p.total);
  text += " bytes";
  // At least 1 ms, so that the division below is defined when the first message carries the start
  // time itself.
  const std::int64_t ms = std::max<std::int64_t>(p.nowMs - p.startMs, 1);
  const std::uint64_t cps = p.bytes * 1000 / static_cast<std::uint64_t>(ms);
  text += ", " + std::to_string(cps) + " cps";
  if (p.finished) return text + ", in " + minutesAndSeconds(ms / 1000);
  // The first test keeps the unsigned subtraction from wrapping and also skips an unknown total of
  // 0; the second avoids dividing by zero. With 10000 of 100000 bytes at 1000 cps, 90 seconds
  // remain, shown as "1:30 left".
  if (p.total > p.bytes && cps > 0) {
    text +=
        ", " + minutesAndSeconds(static_cast<std::int64_t>((p.total - p.bytes) / cps)) + " left";
  }
  return text;
}

std::int16_t zmodemRecordRate(std::uint32_t cps) {
  // Widened before multiplying, so a large cps cannot wrap below the limit. 3276 gives 32760,
  // while 3277 would give 32770 and is held at 32767.
  std::uint64_t rate = std::uint64_t{cps} * 10;
  if (rate < 1) rate = 1;
  if (rate > 32767) rate = 32767;
  return static_cast<std::int16_t>(rate);
}

std::optional<std::vector<TransferResult>> zmodemTransfer(
    const TransferArguments& args, const TransferSettings& settings, const BimodemConfig& config,
    const std::vector<OfferedFile>& offered, Clock& clock, const TransferHooks& hooks) {
  std::vector<TransferResult> records;
  const std::int64_t monoStart = clock.monotonicMs();
  const std::int64_t wallStart = clock.wallSeconds();
  auto wallAt = [&](std::int64_t ms) { return wallStart + (ms - monoStart) / 1000; };

  if (!args.port || *args.port < 1 || *args.port > 4) {
    say(hooks, "kivo-transfer: no port (/L1 to /L4) for a transfer over the line");
    return std::nullopt;
  }
  const int port = *args.port;
  const std::string lineText = lineSettingForPort(port - 1);
  std::optional<LineSetting> setting = parseLineSetting(lineText);
  if (!setting) {
    say(hooks, "kivo-transfer: KIVO_COM" + std::to_string(port) + " is not a line: " + lineText);
    return std::nullopt;
  }

  ZmodemRequest request;
  request.line = *setting;
  request.baudRate = static_cast<long>(args.bitsPerSecond.value_or(0));
  if (config.hasTransferFields()) {
    request.sendCommand = config.sendCommand().str();
    request.receiveCommand = config.receiveCommand().str();
  }
  if (args.minutes) request.deadlineMs = monoStart + std::int64_t{*args.minutes} * 60 * 1000;

  const std::uint64_t byteLimit = args.byteLimit.value_or(UINT64_MAX);
  std::uint64_t planned = 0;
  const OfferedFile* overLimit = nullptr;
  for (const OfferedFile& f : offered) {
    const std::uint64_t size = static_cast<std::uint64_t>(f.size < 0 ? 0 : f.size);
    if (planned + size > byteLimit || planned + size < planned) {
      overLimit = &f;
      break;
    }
    planned += size;
    request.downloads.push_back({f.hostPath, f.dosPath});
  }

  std::string uploadHost;
  if (!settings.uploadDirectory.empty() &&
      resolveDosPath(settings.uploadDirectory, uploadHost) == 0 && directoryExists(uploadHost)) {
    while (uploadHost.size() > 1 && uploadHost.back() == '/') uploadHost.pop_back();
    request.uploadHostDirectory = uploadHost;
    request.uploadDosDirectory = withBackslash(hostToDosPath(uploadHost));
    request.minimumFreeBytes = settings.minimumFreeBytes;
    request.longNames = settings.linuxFileBase;
  } else {
    request.receive = false;
    say(hooks, "kivo-transfer: no upload directory, nothing is received");
  }

  say(hooks, "kivo-transfer: ZMODEM on " + lineText + ", " +
                 std::to_string(request.downloads.size()) + " file(s) to send");
  ProgressView view(hooks);
  request.progress = [&view](const ZmodemProgress& p) { view.show(p); };
  request.beforeReceive = uploadsText;
  request.storedAs = storedAsText;
  ZmodemOutcome out = runZmodemSession(request, clock);
  for (const std::string& l : out.log) say(hooks, "  " + l);
  if (!out.error.empty()) say(hooks, "kivo-transfer: " + out.error);
  if (!out.lineOpened || (!out.error.empty() && out.files.empty())) return std::nullopt;
  if (out.lineLost) say(hooks, "kivo-transfer: the caller's line was lost");
  if (out.timedOut) say(hooks, "kivo-transfer: the time is up");

  bool sentRecorded = false;
  auto noteOverLimit = [&] {
    if (overLimit == nullptr || sentRecorded) return;
    sentRecorded = true;
    records.push_back(transferRecord('S', overLimit->dosPath, 'A', zmodemRecordRate(0), "",
                                     wallAt(clock.monotonicMs())));
    say(hooks, "aborted " + overLimit->dosPath + ": the byte limit of " +
                   std::to_string(byteLimit) + " is reached");
  };
  for (const ZmodemFileResult& f : out.files) {
    if (f.direction == 'R') noteOverLimit();
    const char status = static_cast<char>(f.status);
    records.push_back(transferRecord(f.direction, f.dosPath, status, zmodemRecordRate(f.cps), "",
                                     wallAt(f.endMs)));
    std::string what = f.direction == 'S' ? (status == ' ' ? "sent " : "aborted ")
                       : status == ' '    ? "received "
                       : status == 'D'    ? "problem receiving "
                                          : "aborted receiving ";
    std::string line = what + f.dosPath + " (" + std::to_string(f.size) + " bytes, " +
                       std::to_string(f.cps) + " cps)";
    if (!f.note.empty()) line += ": " + f.note;
    say(hooks, line);
  }
  noteOverLimit();
  if (out.skipped) say(hooks, "kivo-transfer: the caller skipped the transfer");
  for (const std::string& dosPath : out.notSent) say(hooks, "not sent " + dosPath);

  // Offered and not completed: the files that were begun and not ended
  // well, and those never begun.
  std::size_t sent = 0, received = 0, other = out.notSent.size();
  std::uint64_t sentBytes = 0, receivedBytes = 0;
  for (const ZmodemFileResult& f : out.files) {
    if (f.status != ZmodemStatus::Completed) {
      ++other;
    } else if (f.direction == 'S') {
      ++sent;
      sentBytes += f.size;
    } else {
      ++received;
      receivedBytes += f.size;
    }
  }
  say(hooks, "kivo-transfer: " + std::to_string(sent) + " file(s) sent (" +
                 std::to_string(sentBytes) + " bytes), " + std::to_string(received) +
                 " received (" + std::to_string(receivedBytes) + " bytes), " +
                 std::to_string(other) + " not completed, in " +
                 minutesAndSeconds((clock.monotonicMs() - monoStart) / 1000));
  return records;
}

}  // namespace kivo
