// kivo-mkbbs: writes a complete sample BBS tree in which the door runs.
//
//   kivo-mkbbs DIR [options]
//
// The tree itself is built by buildSampleBbs (mkbbs/sample_bbs.h); this
// program only reads the options and writes the files with plain host I/O.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "mkbbs/sample_bbs.h"
#include "platform/ascii.h"
#include "platform/version.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "Usage: kivo-mkbbs DIR [options]\n"
    "Writes a sample RemoteAccess BBS with the KIVO door into DIR (drive C:).\n"
    "\n"
    "Options:\n"
    "  --terminal ansi|avatar|none  the caller's terminal (default ansi)\n"
    "  --speed BPS                  the caller's speed, 0 for a local call (default 0)\n"
    "  --minutes N                  minutes left for the call (default 60)\n"
    "  --security N                 the caller's security level (default 100)\n"
    "  --flags LIST                 the caller's flags, e.g. A12B1 or none (default A12B1)\n"
    "  --allowance K                kilobytes the caller may still download (default 2000)\n"
    "  --nodes N                    number of nodes, 1-99 (default 1)\n"
    "  --hot-keys KEYS              the six menu keys (default 123456; a space: no key)\n"
    "  --hang-up                    hang up after a transfer\n"
    "  --zmodem                     real ZMODEM transfers over the caller's line with\n"
    "                               lrzsz (sz, rz) instead of simulated ones\n"
    "  --inactivity SECONDS         inactivity time-out of CONFIG.RA (default 180)\n"
    "  --comspec PATH               COMSPEC for kivo.env (default: kivo-comspec beside\n"
    "                               this program)\n"
    "  --transfer PATH|none         the program RA\\PROTOCOL\\BIMODEM.COM runs (default:\n"
    "                               kivo-transfer beside this program when it exists;\n"
    "                               none: a stand-in that transfers nothing)\n"
    "  --areas FILE                 the file areas from a list instead of the sample\n"
    "                               areas, one a line: name | directory | security |\n"
    "                               flags [| upload] (see kivo-mkbbs(1)); a directory\n"
    "                               is a DOS path on C: or a host path (/srv/files/x)\n"
    "  --force                      write into a DIR that is not empty\n"
    "\n"
    "Afterwards: . DIR/kivo.env && cd \"$KIVO_NODE_DIR\" && kivo\n";

// Returns the exit status for a wrong command line, so main can report and leave in one statement.
int usageError(const std::string& message) {
  std::cerr << "kivo-mkbbs: " << message << "\n" << kUsage;
  return 2;
}

// Accepts plain decimal digits only, and all of s must be used: "12x" stops at the x and is
// refused, as are an empty string, a sign, a value too large for the type and one above max.
std::optional<unsigned long> parseNumber(std::string_view s, unsigned long max) {
  unsigned long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

// Finds the directory of the running program through Linux's /proc. On failure the path is empty,
// which main must allow for when it looks for programs beside this one.
fs::path ownDirectory() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

// Creates missing parent directories, then replaces the whole content of the file. A false result
// can leave a partly written file behind, as there is no temporary copy.
bool writeFile(const fs::path& path, const std::string& bytes, bool executable) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test because buffered bytes may reach the disk only now; a full disk could
  // otherwise go unnoticed.
  out.close();
  if (!out) return false;
  if (executable && ::chmod(path.c_str(), 0755) != 0) return false;
  return true;
}

// The path under root with each component that exists in another letter
// case taken as it is on the disk (the smallest name when several match),
// so a live tree's FILES/games or files.bbs is used, not doubled.
fs::path existingCase(const fs::path& root, const fs::path& relative) {
  fs::path at = relative.is_absolute() ? fs::path("/") : root;
  for (const fs::path& part : relative.relative_path()) {
    std::error_code ec;
    fs::path exact = at / part;
    if (fs::exists(fs::symlink_status(exact, ec))) {
      at = exact;
      continue;
    }
    std::string best;
    for (const fs::directory_entry& e : fs::directory_iterator(at, ec)) {
      const std::string name = e.path().filename().string();
      if (kivo::equalNoCase(name, part.string()) && (best.empty() || name < best)) best = name;
    }
    at = best.empty() ? exact : at / best;
  }
  return at;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("kivo-mkbbs %s\n", KIVO_VERSION);
    return 0;
  }
  kivo::SampleOptions options;
  std::optional<std::string> dir;
  std::optional<std::string> transfer;
  std::optional<std::string> comspec;
  bool force = false;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    auto number = [&](unsigned long max) -> std::optional<unsigned long> {
      std::optional<std::string_view> v = value();
      return v ? parseNumber(*v, max) : std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--terminal") {
      std::optional<std::string_view> v = value();
      std::optional<kivo::SampleTerminal> t = v ? kivo::parseSampleTerminal(*v) : std::nullopt;
      if (!t) return usageError("--terminal takes ansi, avatar or none");
      options.terminal = *t;
    } else if (arg == "--speed" || arg == "--minutes" || arg == "--security" ||
               arg == "--allowance" || arg == "--inactivity") {
      std::optional<unsigned long> n = number(65535);
      if (!n) return usageError(std::string(arg) + " takes a number from 0 to 65535");
      std::uint16_t v = static_cast<std::uint16_t>(*n);
      if (arg == "--speed") options.speed = v;
      if (arg == "--minutes") options.minutes = v;
      if (arg == "--security") options.security = v;
      if (arg == "--allowance") options.downloadKbAllowance = v;
      if (arg == "--inactivity") options.inactivitySeconds = v;
    } else if (arg == "--flags") {
      std::optional<std::string_view> v = value();
      auto flags = v ? kivo::parseSampleFlags(*v) : std::nullopt;
      if (!flags)
        return usageError("--flags takes set letters A-D with flag numbers 1-8, e.g. A12B1");
      options.flags = *flags;
    } else if (arg == "--nodes") {
      std::optional<unsigned long> n = number(kivo::kMaxSampleNodes);
      if (!n || *n < 1) return usageError("--nodes takes a number from 1 to 99");
      options.nodes = static_cast<int>(*n);
    } else if (arg == "--hot-keys") {
      std::optional<std::string_view> v = value();
      if (!v) return usageError("--hot-keys takes six characters");
      options.hotKeys = kivo::asciiUpper(*v);
    } else if (arg == "--hang-up") {
      options.hangUpAfterTransfer = true;
    } else if (arg == "--zmodem") {
      options.zmodem = true;
    } else if (arg == "--comspec") {
      std::optional<std::string_view> v = value();
      if (!v) return usageError("--comspec takes a path");
      comspec = std::string(*v);
    } else if (arg == "--transfer") {
      std::optional<std::string_view> v = value();
      if (!v) return usageError("--transfer takes a path or none");
      transfer = std::string(*v);
    } else if (arg == "--areas") {
      std::optional<std::string_view> v = value();
      if (!v) return usageError("--areas takes a file");
      std::ifstream in{std::string(*v), std::ios::binary};
      std::ostringstream text;
      text << in.rdbuf();
      if (!in) {
        std::cerr << "kivo-mkbbs: cannot read " << *v << ": " << std::strerror(errno) << "\n";
        return 1;
      }
      auto parsed = kivo::parseAreaList(text.str());
      if (const kivo::AreaListError* e = std::get_if<kivo::AreaListError>(&parsed)) {
        std::cerr << "kivo-mkbbs: " << *v << ": " << e->message << "\n";
        return 1;
      }
      options.areas = std::get<std::vector<kivo::AreaSpec>>(parsed);
    } else if (arg == "--force") {
      force = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option " + std::string(arg));
    } else if (dir) {
      return usageError("only one directory, please");
    } else {
      dir = std::string(arg);
    }
  }
  if (!dir) return usageError("no directory given");
  if (std::optional<std::string> problem = kivo::sampleOptionsProblem(options))
    return usageError(*problem);

  std::error_code ec;
  fs::path root = fs::absolute(*dir, ec);
  if (!ec) fs::create_directories(root, ec);
  if (ec) {
    std::cerr << "kivo-mkbbs: cannot create " << *dir << ": " << ec.message() << "\n";
    return 1;
  }
  if (!force && !fs::is_empty(root, ec)) {
    std::cerr << "kivo-mkbbs: " << root.string()
              << " is not empty (use --force to write into it)\n";
    return 1;
  }
  root = fs::canonical(root, ec);
  options.hostRoot = root.string();

  fs::path self = ownDirectory();
  options.comspec = comspec ? fs::absolute(*comspec).string() : (self / "kivo-comspec").string();
  if (!transfer) {
    fs::path t = self / "kivo-transfer";
    if (!self.empty() && ::access(t.c_str(), X_OK) == 0) options.transferProgram = t.string();
  } else if (*transfer != "none") {
    options.transferProgram = fs::absolute(*transfer).string();
  }

  kivo::SampleTree tree = kivo::buildSampleBbs(options);
  for (const auto& [path, target] : tree.links) {
    // A link of an earlier run is replaced; anything else in its place stays.
    const fs::path link = existingCase(root, path);
    if (fs::is_symlink(fs::symlink_status(link, ec))) fs::remove(link, ec);
    fs::create_directories(link.parent_path(), ec);
    fs::create_directory_symlink(target, link, ec);
    if (ec) {
      std::cerr << "kivo-mkbbs: cannot link " << link.string() << " to " << target << ": "
                << ec.message() << "\n";
      return 1;
    }
  }
  for (const kivo::SampleFile& f : tree.files) {
    const fs::path path = existingCase(root, f.path);
    if (f.keepExisting && fs::exists(path, ec)) continue;
    if (!writeFile(path, f.bytes, f.executable)) {
      std::cerr << "kivo-mkbbs: cannot write " << path.string() << ": " << std::strerror(errno)
                << "\n";
      return 1;
    }
  }
  for (const std::string& d : tree.emptyDirectories) {
    const fs::path path = existingCase(root, d);
    fs::create_directories(path, ec);
    if (ec) {
      std::cerr << "kivo-mkbbs: cannot create " << path.string() << ": " << ec.message() << "\n";
      return 1;
    }
  }
  std::cout << kivo::sampleEnvironment(options);
  return 0;
}
