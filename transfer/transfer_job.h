// A transfer job: what kivo-transfer was asked to do (its command line) and
// the settings of our part of its configuration record. Both transfer modes,
// the simulated one and the real one over the line, take their work from
// here and nothing from each other.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/transfer_records.h"

namespace kivo {

struct TransferArguments {
  std::string configFile;
  std::optional<std::uint32_t> bitsPerSecond;
  std::optional<int> port;
  std::optional<std::uint64_t> byteLimit;
  std::optional<std::int32_t> minutes;
  std::string resultsFile = "interfac.$$$";
  std::vector<std::string> requestLists;  // /U@ names
  std::vector<std::string> sendNames;     // /U names
  std::vector<std::string> ignored;       // arguments of no meaning to us
};

// The arguments; nullopt with a reason when one of ours is malformed or
// /C is missing.
std::optional<TransferArguments> parseTransferArguments(const std::vector<std::string>& args,
                                                        std::string& problem);

// A file found for sending.
struct OfferedFile {
  std::string hostPath;
  std::string name;     // as on the host
  std::string dosPath;  // full DOS path for the results
  std::int64_t size = 0;
};

// What runTransferProgram reports to the sysop and how it paces itself.
struct TransferHooks {
  std::function<void(std::string_view line)> report;
  // A file's progress line (ZMODEM). With liveProgress it comes a few times
  // a second while the file goes, to be redrawn in place, and once more
  // with final set at its end; without, only the final one.
  std::function<void(std::string_view line, bool final)> progress;
  bool liveProgress = false;
  // Milliseconds to wait (on the clock) after each simulated file, so a
  // sysop watching sees the transfer happen; 0 for none.
  int pauseMs = 0;
};

// A line for the sysop's terminal or the journal through hooks.report,
// cleaned first: names and rz/sz messages in it come from the caller.
void say(const TransferHooks& hooks, const std::string& line);

// One record of the results: direction ('S' sent, 'R' received), the
// file's full DOS path, status, rate and description, stamped with the
// wall-clock time of the file's end.
TransferResult transferRecord(char direction, std::string_view dosPath, char status,
                              std::int16_t rate, std::string_view description,
                              std::int64_t wallSeconds);

// The settings of our fields of the configuration record, with defaults
// where the record has none.
struct TransferSettings {
  TransferMode mode = TransferMode::Line;
  std::uint16_t rate = 960;
  std::string uploadDirectory;  // DOS path
  std::string inboxDirectory;   // DOS path
  char outcome = ' ';
  std::string pathList;
  // Bytes an upload must leave free on the upload directory's file
  // system; 0: no check.
  std::uint64_t minimumFreeBytes = 0;
  // The areas are a Linux file base: uploads keep their long names.
  bool linuxFileBase = false;
};
TransferSettings transferSettingsOf(const BimodemConfig& config);

}  // namespace kivo
