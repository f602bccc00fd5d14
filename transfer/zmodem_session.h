// One ZMODEM session with the caller: the requested files sent with sz,
// then the caller's files received with rz, over the caller's line.
//
// Order and bounds:
//   1. the line of the port (transfer_line.h); over telnet through the
//      telnet codec, else as it is;
//   2. sz with the files to send (chosen by the caller of this within the
//      byte limit), when there are any;
//   3. rz in restricted mode in a fresh private directory inside the upload
//      directory (upload_quarantine.h), unless the line was lost or the time
//      is up; it is stopped when the caller sends nothing for uploadIdleMs;
//   4. each file that rz received whole is checked against the name rules
//      (zmodem_report.h) and moved into the upload directory, never over a
//      file that is there; refused names and duplicates become "D", partial
//      files "A", and nothing of them stays anywhere.
// Both programs are stopped at the deadline and when the line is lost; the
// file in progress then counts as aborted; a requested file sz never began
// has no result, only a place in notSent. The caller's skip (Ctrl-X five times, ZMODEM's abort)
// during the downloads ends the whole session: rz is not started. rz is
// ended about a second after its answer to the sender's ZFIN has gone out,
// when the sender has not ended the session with "OO" by then
// (zmodem_end.h); its files are kept.
//
// What happened is judged from the programs' account and the disk: a sent
// file is complete only when sz reported its end with all the bytes the file
// has on disk; a received file only when rz reported all announced bytes and
// the file in the private directory has exactly that size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/line_backends.h"

namespace kivo {

struct ZmodemDownload {
  std::string hostPath;  // the file to send
  std::string dosPath;   // its full DOS path, for the results
};

// Where a file in progress stands, after each message of sz or rz about it.
struct ZmodemProgress {
  char direction = 'S';  // 'S' sent, 'R' received
  std::string name;      // as the program named it
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;  // the file's length; 0 when not known
  std::int64_t startMs = 0;
  std::int64_t nowMs = 0;
  bool finished = false;  // its end line came
};

struct ZmodemRequest {
  LineSetting line;
  long baudRate = 0;  // the caller's rate (/B); 0 leaves the port's rate
  std::string sendCommand;
  std::string receiveCommand;
  std::vector<ZmodemDownload> downloads;
  std::string uploadHostDirectory;
  std::string uploadDosDirectory;  // with its trailing "\"
  std::int64_t deadlineMs = -1;    // monotonic (the session's clock); -1: none
  int uploadIdleMs = 60 * 1000;
  // Bytes the uploads must leave free on the upload directory's file
  // system; rz is stopped before a file would go below (0: no check).
  std::uint64_t minimumFreeBytes = 0;
  bool receive = true;  // run rz after sz
  // A Linux file base: received names are kept whole (checkUploadName).
  bool longNames = false;
  // Called after each message of the programs about a file in progress.
  std::function<void(const ZmodemProgress&)> progress;
  // Texts for the caller, sent on the line outside the programs (CP437,
  // lines ending in CR LF): before the first program starts, when there
  // will be a receiver (afterDownloads: sz runs first), and after rz for
  // each upload stored under another name than it was sent with.
  std::function<std::string(bool afterDownloads)> beforeReceive;
  std::function<std::string(const std::string& sent, const std::string& stored)> storedAs;
};

enum class ZmodemStatus : char { Completed = ' ', Aborted = 'A', Refused = 'D' };

struct ZmodemFileResult {
  char direction = 'S';  // 'S' sent, 'R' received
  ZmodemStatus status = ZmodemStatus::Aborted;
  std::string dosPath;     // full DOS path for the results file
  std::string hostPath;    // where the file lies; empty when it is nowhere
  std::uint64_t size = 0;  // bytes on disk (a completed file), else as transferred
  std::uint32_t cps = 0;   // measured: size over the time between its start and end lines
  std::int64_t endMs = 0;  // monotonic time of its end (or of the abort)
  std::string note;        // why it is not completed, for the log
};

struct ZmodemOutcome {
  bool lineOpened = false;
  std::string error;  // the line could not be reached, a program not started
  bool lineLost = false;
  bool timedOut = false;
  // The caller skipped with Ctrl-X (five CAN) while the downloads ran: rz
  // was not started.
  bool skipped = false;
  std::vector<ZmodemFileResult> files;
  // The DOS paths of requested files sz never began (no result of theirs).
  std::vector<std::string> notSent;
  std::vector<std::string> log;  // the programs' messages other than progress
};

// Every time of the session (the deadline, the idle limit, the files' times)
// is on clock's monotonic count.
ZmodemOutcome runZmodemSession(const ZmodemRequest& request, Clock& clock);

}  // namespace kivo
