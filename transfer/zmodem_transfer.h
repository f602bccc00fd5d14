// kivo-transfer's line mode (transferMode 0): a real ZMODEM session with the
// caller through lrzsz (zmodem_session.h), turned into results records.
//
//   - the line: the port of /L through its KIVO_COMn setting, the caller's
//     rate from /B;
//   - sent: the offered files in order while their sizes add up to at most
//     /S bytes; the first that would pass it is an aborted record ("A") and
//     nothing after it is offered (as in the simulated mode);
//   - the time: both programs are stopped when /T minutes have passed;
//   - received: into the configuration's upload directory; without one (or
//     one that does not exist) nothing is received;
//   - the programs: the configuration's sendCommand and receiveCommand
//     (defaults "sz" and "rz"), with the options we rely on added.
// Each record: the time its file ended, "S" or "R", the full DOS path,
// " " completed, "A" aborted, "D" refused or duplicate, no description (the
// door asks the caller), and the measured rate in cps x 10, at least 1 (0
// would mean "only verified"). A caller who never answers gives no records
// but the one of a file over /S: nothing was transferred.
//
// The caller is told, before the programs start, when uploads may be sent
// and how to skip (Ctrl-X five times, during the downloads: both
// directions), and, after rz, each upload stored under another name. The
// summary's "not completed" counts every offered file that did not arrive
// whole, those sz never began included.
// The sysop sees each file's progress through TransferHooks::progress
// (progressText), and a summary when the session is over.
//
// Nothing at all (no results file is written, kivo-transfer ends with 1)
// when there is no /L port 1-4, its line cannot be reached, or sz or rz
// cannot be started.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "records/transfer_records.h"
#include "transfer/transfer_job.h"
#include "transfer/zmodem_session.h"

namespace kivo {

std::optional<std::vector<TransferResult>> zmodemTransfer(const TransferArguments& args,
                                                          const TransferSettings& settings,
                                                          const BimodemConfig& config,
                                                          const std::vector<OfferedFile>& offered,
                                                          Clock& clock, const TransferHooks& hooks);

// The caller's texts around the receiver: uploads may be sent now, or once
// the downloads are done.
std::string uploadsText(bool afterDownloads);
std::string storedAsText(const std::string& sent, const std::string& stored);

// The sysop's line for a file in progress or done: "Sending GAME.ZIP:
// 2048 of 4096 bytes, 1650 cps, 0:01 left", "Sent GAME.ZIP: 4096 of 4096
// bytes, 1650 cps, in 0:02".
std::string progressText(const ZmodemProgress& p);

// Progress lines to TransferHooks::progress: with liveProgress at most one
// every kLiveStepMs while a file goes (and at once for a new file), and one
// final line at the end of each file; without, only the final ones.
class ProgressView {
 public:
  static constexpr std::int64_t kLiveStepMs = 250;
  explicit ProgressView(const TransferHooks& hooks) : hooks_(hooks) {}
  void show(const ZmodemProgress& p);

 private:
  const TransferHooks& hooks_;
  std::string key_;
  bool ended_ = false;
  std::int64_t shownMs_ = 0;
};

// The record rate for a measured speed: cps x 10 within 1 .. 32767.
std::int16_t zmodemRecordRate(std::uint32_t cps);

}  // namespace kivo
