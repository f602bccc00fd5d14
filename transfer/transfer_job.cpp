#include "transfer/transfer_job.h"

#include <charconv>

#include "platform/ascii.h"
#include "platform/outside_text.h"

namespace kivo {
namespace {

constexpr std::uint16_t kDefaultRate = 960;

// The whole text must be the number: "38400" parses, while "38400x", "+5", an empty value and a
// number too large for T give nullopt. An unsigned T also rejects a minus sign.
template <class T>
std::optional<T> number(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

// A repeated option overwrites the earlier value, except /U and /U@, which add to their lists.
std::optional<TransferArguments> parseTransferArguments(const std::vector<std::string>& args,
                                                        std::string& problem) {
  TransferArguments out;
  bool haveConfig = false;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '/') {
      out.ignored.push_back(arg);
      continue;
    }
    const char option = asciiUpper(arg[1]);
    const std::string_view value = std::string_view(arg).substr(2);
    // Compared before the letter options and on the raw byte, as this option is a control
    // character.
    if (arg[1] == '\x10') {
      if (value.empty()) {
        problem = "the results file option names no file";
        return std::nullopt;
      }
      out.resultsFile = std::string(value);
    } else if (option == 'C') {
      if (value.empty()) {
        problem = "/C names no configuration file";
        return std::nullopt;
      }
      out.configFile = std::string(value);
      haveConfig = true;
    } else if (option == 'B') {
      out.bitsPerSecond = number<std::uint32_t>(value);
      if (!out.bitsPerSecond) {
        problem = "/B takes the speed in bits per second";
        return std::nullopt;
      }
    } else if (option == 'L') {
      out.port = number<int>(value);
      if (!out.port || *out.port < 1 || *out.port > 4) {
        problem = "/L takes a port digit from 1 to 4";
        return std::nullopt;
      }
    } else if (option == 'S') {
      out.byteLimit = number<std::uint64_t>(value);
      if (!out.byteLimit) {
        problem = "/S takes the number of bytes that may be sent";
        return std::nullopt;
      }
    } else if (option == 'T') {
      out.minutes = number<std::int32_t>(value);
      if (!out.minutes || *out.minutes < 0) {
        problem = "/T takes the minutes available";
        return std::nullopt;
      }
    } else if (option == 'U') {
      // "/U@LIST" adds LIST to the request lists, "/UGAME.ZIP" asks for that file, and a bare "/U"
      // adds nothing.
      if (!value.empty() && value[0] == '@') {
        if (value.size() == 1) {
          problem = "/U@ names no request list";
          return std::nullopt;
        }
        out.requestLists.emplace_back(value.substr(1));
      } else if (!value.empty()) {
        out.sendNames.emplace_back(value);
      }
    } else {
      out.ignored.push_back(arg);
    }
  }
  if (!haveConfig) {
    problem = "no configuration file (/C)";
    return std::nullopt;
  }
  return out;
}

TransferSettings transferSettingsOf(const BimodemConfig& config) {
  TransferSettings s;
  s.pathList = config.pathListFile().str();
  if (!config.hasTransferFields()) return s;
  s.mode = config.transferMode();
  s.rate = config.simulatedRate() == 0 ? kDefaultRate : config.simulatedRate();
  s.uploadDirectory = config.uploadDirectory().str();
  s.inboxDirectory = config.inboxDirectory().str();
  char o = config.simulatedOutcome();
  s.outcome = o == 0 ? ' ' : asciiUpper(o);
  s.minimumFreeBytes = static_cast<std::uint64_t>(config.minimumFreeKb()) * 1024;
  s.linuxFileBase = config.linuxFileBase();
  return s;
}

void say(const TransferHooks& hooks, const std::string& line) {
  if (hooks.report) hooks.report(cleanHostText(line));
}

TransferResult transferRecord(char direction, std::string_view dosPath, char status,
                              std::int16_t rate, std::string_view description,
                              std::int64_t wallSeconds) {
  TransferResult r;
  r.stamp(wallSeconds);
  r.setDirection(direction);
  r.setFileName(dosPath);
  r.setStatus(status);
  r.setDescription(description);
  r.setRate(rate);
  return r;
}

}  // namespace kivo
