// What a ZMODEM transfer did, read from lrzsz's own account of it, and the
// rules for the names of received files.
//
// sz and rz run with -vv and LC_ALL=C; their messages (standard error),
// cut into lines at CR or LF, tell file by file what happened:
//   sz  "Sending: NAME"                      a file starts
//       "Bytes Sent:%7ld/%7ld   BPS:..."     progress
//       "Bytes Sent:%7ld   BPS:..."          the receiver has the whole file
//       "sz: skipped: NAME"                  the receiver refused it
//   rz  "Receiving: NAME"                    a file starts
//       "Bytes received: X/ Y   BPS:N ETA"   progress
//       "Bytes received: X/ Y   BPS:N"       the end of the file (whole when X = Y)
//       "rz: NAME removed."                  the sender cancelled; the part is gone
//       "rz:\tSecurity Violation"            restricted mode refused the name
//                                            (rz ends the whole session)
//       "file exists, skipped: NAME"         refused: that name exists
//       "rz: cannot open NAME: ..."          refused: cannot be created here
// A file counts as transferred only with its end line; the caller of this
// parser also checks the bytes on disk (an exit code alone proves nothing:
// sz exits 1 when one of several files fails, 0 does not mean all went).
//
// Names of received files. A name is refused when it would leave the upload
// directory (a "/", "\" or ":", "." or ".."), is a dot-file, or holds a
// control byte. An accepted name is stored as DOS would store it, because
// the door's bookkeeping takes a received file's name as 8.3: letters upper
// case, the name cut to 8 characters and the extension (after the last dot)
// to 3, and each character that a DOS name cannot hold (space and
// "*+,./:;<=>?[\]| and bytes above 126) replaced by "_". On a Linux file
// base (longNames) the name is kept whole and in its case, with only the
// space, bytes above 126 and "*?<>| replaced by "_".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/transfer/transfer_relay.h"

namespace kivo {

struct ProtocolFile {
  std::string name;          // as the program named it
  bool finished = false;     // the end line came
  bool skipped = false;      // the other side refused it (sz), or rz refused to create it
  bool violation = false;    // rz's restricted mode refused the name
  bool removed = false;      // rz removed the part after a cancel
  std::uint64_t bytes = 0;   // bytes transferred as last reported
  std::uint64_t total = 0;   // the file's length as announced (rz), else 0
  std::int64_t startMs = 0;  // monotonic time of the start line
  std::int64_t endMs = 0;    // monotonic time of the end line (or the last report)
  // Whole: the end line came and, for rz, all announced bytes arrived.
  bool whole() const {
    return finished && !skipped && !violation && !removed && (total == 0 || bytes == total);
  }
};

enum class ProtocolSide { Send, Receive };

class LrzszMessages : public MessageSink {
 public:
  explicit LrzszMessages(ProtocolSide side) : side_(side) {}
  void message(std::string_view line, std::int64_t nowMs) override;
  const std::vector<ProtocolFile>& files() const { return files_; }
  // The program's lines that are not progress reports, for the log.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  ProtocolFile* current();
  ProtocolSide side_;
  std::vector<ProtocolFile> files_;
  std::vector<std::string> notes_;
};

enum class UploadNameVerdict {
  Accepted,
  LeavesDirectory,  // "/", "\", ":", "." or ".."
  DotFile,
  Unusable,  // empty, or a control byte
};

struct UploadName {
  UploadNameVerdict verdict = UploadNameVerdict::Unusable;
  std::string dosName;  // the name to store (Accepted), else a name to log
};

UploadName checkUploadName(std::string_view received, bool longNames = false);

// The argument vector of a program setting: its words (split at spaces and
// tabs, never interpreted by a shell), then the options this program relies
// on, then the files. An empty setting gives the default program.
std::vector<std::string> sendArguments(std::string_view setting,
                                       const std::vector<std::string>& hostPaths);
std::vector<std::string> receiveArguments(std::string_view setting);

// The defaults of the configuration's command settings.
inline constexpr std::string_view kDefaultSendCommand = "sz";
inline constexpr std::string_view kDefaultReceiveCommand = "rz";

}  // namespace kivo
