// The layer check: a folder includes only from the folders below it, and only
// platform/ and apps/ include the operating system's headers.
//
// The table is the picture in docs/architecture.md. A folder's own headers
// are always allowed; tests/, bench/ and fuzz/ are not product folders and
// are not checked. A new folder needs a row here and a target in
// CMakeLists.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each product folder and the folders below it that it may include from.
const std::map<std::string, std::set<std::string>>& allowedIncludes() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"platform", {}},
      {"platform/transfer", {"platform"}},
      {"platform/monitor", {"platform"}},
      {"support", {"platform"}},
      {"records", {"platform"}},
      {"term", {"platform", "support"}},
      {"doorkit", {"platform", "support", "records", "term"}},
      {"door", {"platform", "support", "records", "term", "doorkit"}},
      {"transfer", {"platform", "platform/transfer", "records"}},
      {"mkbbs", {"platform", "records"}},
      {"config", {"platform", "support", "records"}},
      {"dropfile", {"platform", "records"}},
      {"apps",
       {"platform", "platform/transfer", "platform/monitor", "support", "records", "term",
        "doorkit", "door", "transfer", "mkbbs", "config", "dropfile"}},
  };
  return table;
}

// Folders whose files may include operating-system headers.
const std::set<std::string> kSystemFolders = {"platform", "platform/transfer", "platform/monitor",
                                              "apps"};

// The folder of the table that a relative path lies in (the longest match),
// or "" when none.
std::string folderOf(const std::string& relative) {
  std::string best;
  for (const auto& [folder, below] : allowedIncludes()) {
    if (relative.rfind(folder + "/", 0) == 0 && folder.size() > best.size() &&
        relative.find('/', folder.size() + 1) == std::string::npos)
      best = folder;
  }
  return best;
}

bool isSystemHeader(const std::string& header) {
  static const std::regex system(
      "(unistd|fcntl|poll|termios|signal|dirent|pwd|grp|libtelnet|ncursesw?/.*|curses|pthread|"
      "netdb|sys/.*|linux/.*|netinet/.*|arpa/.*)\\.h|csignal");
  return std::regex_match(header, system);
}

struct Finding {
  std::string file;
  int line = 0;
  std::string text;
};

// Every include in the product folders under `root` that breaks the table.
std::vector<Finding> layerFindings(const fs::path& root) {
  static const std::regex quoted("^\\s*#\\s*include\\s+\"([^\"]+)\"");
  static const std::regex angled("^\\s*#\\s*include\\s+<([^>]+)>");
  std::vector<Finding> findings;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    const std::string folder = folderOf(relative);
    if (folder.empty()) continue;
    const std::set<std::string>& below = allowedIncludes().at(folder);
    std::ifstream in(entry.path());
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      std::smatch m;
      if (std::regex_search(text, m, quoted)) {
        const std::string target = folderOf(m[1].str());
        if (target.empty() || target == folder || below.count(target)) continue;
        findings.push_back({relative, number, text});
      } else if (std::regex_search(text, m, angled)) {
        if (!kSystemFolders.count(folder) && isSystemHeader(m[1].str()))
          findings.push_back({relative, number, text});
      }
    }
  }
  std::sort(findings.begin(), findings.end(),
            [](const Finding& a, const Finding& b) { return a.file < b.file; });
  return findings;
}

std::string describe(const std::vector<Finding>& findings) {
  std::ostringstream out;
  for (const Finding& f : findings) out << f.file << ":" << f.line << ": " << f.text << "\n";
  return out.str();
}

TEST(Layers, EveryFolderIncludesOnlyFromTheFoldersBelowIt) {
  const fs::path root = KIVO_SOURCE_DIR;
  const std::vector<Finding> findings = layerFindings(root);
  EXPECT_TRUE(findings.empty()) << describe(findings);
}

TEST(Layers, EveryProductFolderHasARow) {
  const fs::path root = KIVO_SOURCE_DIR;
  const std::set<std::string> notProduct = {"tests",   "bench", "fuzz", "docs",
                                            "scripts", ".ci",   ".git", "build"};
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    if (notProduct.count(name) || name.rfind("build", 0) == 0 || name[0] == '.') continue;
    bool hasSources = false;
    for (const auto& file : fs::directory_iterator(entry.path())) {
      hasSources |= file.path().extension() == ".cpp" || file.path().extension() == ".h";
    }
    if (hasSources) {
      EXPECT_TRUE(allowedIncludes().count(name)) << name << "/ has no row";
    }
  }
}

// The check's own data holds planted faults: an upward include (the door
// reaching into kivo-transfer, the platform reaching into the door kit) and
// an operating-system header outside platform/.
TEST(Layers, FindsThePlantedUpwardIncludes) {
  const fs::path data = fs::path(KIVO_SOURCE_DIR) / "tests/layers/data";
  const std::vector<Finding> findings = layerFindings(data);
  std::vector<std::string> lines;
  for (const Finding& f : findings) lines.push_back(f.file + ":" + std::to_string(f.line));
  EXPECT_EQ(lines, (std::vector<std::string>{"door/planted.cpp:4", "door/planted.cpp:6",
                                             "platform/planted.h:3"}))
      << describe(findings);
}

}  // namespace
