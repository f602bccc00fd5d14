#include "transfer/zmodem_transfer.h"

#include <string>

#include "platform/dosfile.h"
#include "platform/line_backends.h"
#include "platform/transfer/transfer_relay.h"
#include "transfer/zmodem_session.h"

namespace kivo {
namespace {

void say(const TransferHooks& hooks, const std::string& line) {
  if (hooks.report) hooks.report(line);
}

TransferResult record(char direction, const std::string& dosPath, char status, std::uint32_t cps,
                      std::int64_t wallSeconds) {
  TransferResult r;
  r.setDirection(direction);
  r.setFileName(dosPath);
  r.setStatus(status);
  r.setDescription("");
  r.setRate(zmodemRecordRate(cps));
  r.stamp(wallSeconds);
  return r;
}

std::string withBackslash(std::string dos) {
  if (dos.empty() || dos.back() != '\\') dos.push_back('\\');
  return dos;
}

}  // namespace

std::int16_t zmodemRecordRate(std::uint32_t cps) {
  std::uint64_t rate = std::uint64_t{cps} * 10;
  if (rate < 1) rate = 1;
  if (rate > 32767) rate = 32767;
  return static_cast<std::int16_t>(rate);
}

std::optional<std::vector<TransferResult>> zmodemTransfer(
    const TransferArguments& args, const TransferSettings& settings, const BimodemConfig& config,
    const std::vector<OfferedFile>& offered, Clock& clock, const TransferHooks& hooks) {
  std::vector<TransferResult> records;
  const std::int64_t monoStart = relayNowMs();
  const std::int64_t wallStart = clock.wallSeconds();
  auto wallAt = [&](std::int64_t ms) { return wallStart + (ms - monoStart) / 1000; };

  if (!args.port || *args.port < 1 || *args.port > 4) {
    say(hooks, "kivo-transfer: no port (/L1 to /L4) for a transfer over the line");
    return std::nullopt;
  }
  const int port = *args.port;
  const std::string lineText = lineSettingForPort(port - 1);
  std::optional<LineSetting> line = parseLineSetting(lineText);
  if (!line) {
    say(hooks, "kivo-transfer: KIVO_COM" + std::to_string(port) + " is not a line: " + lineText);
    return std::nullopt;
  }

  ZmodemRequest request;
  request.line = *line;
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
  } else {
    request.receive = false;
    say(hooks, "kivo-transfer: no upload directory, nothing is received");
  }

  say(hooks, "kivo-transfer: ZMODEM on " + lineText + ", " +
                 std::to_string(request.downloads.size()) + " file(s) to send");
  ZmodemOutcome out = runZmodemSession(request);
  for (const std::string& l : out.log) say(hooks, "  " + l);
  if (!out.error.empty()) say(hooks, "kivo-transfer: " + out.error);
  if (!out.lineOpened || (!out.error.empty() && out.files.empty())) return std::nullopt;
  if (out.lineLost) say(hooks, "kivo-transfer: the caller's line was lost");
  if (out.timedOut) say(hooks, "kivo-transfer: the time is up");

  bool sentRecorded = false;
  auto noteOverLimit = [&] {
    if (overLimit == nullptr || sentRecorded) return;
    sentRecorded = true;
    records.push_back(record('S', overLimit->dosPath, 'A', 0, wallAt(relayNowMs())));
    say(hooks, "aborted " + overLimit->dosPath + ": the byte limit of " +
                   std::to_string(byteLimit) + " is reached");
  };
  for (const ZmodemFileResult& f : out.files) {
    if (f.direction == 'R') noteOverLimit();
    const char status = static_cast<char>(f.status);
    records.push_back(record(f.direction, f.dosPath, status, f.cps, wallAt(f.endMs)));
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
  return records;
}

}  // namespace kivo
