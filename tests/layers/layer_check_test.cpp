// The layer check: a folder includes only from the folders below it, only
// platform/ (and its wings) and apps/ include the operating system's headers,
// and a header a folder keeps to itself is included from nowhere else.
//
// The table is the one of CMakeLists.txt: each folder's library and the
// libraries it links, which the build writes to generated/layers.txt. A
// folder may include from the folders its library links and everything
// below them; a program of apps/ from what that program links. The table of
// docs/architecture.md is held against it. A folder's own headers are always
// allowed; tests/, bench/ and fuzz/ are not product folders and are not
// checked.
//
// A header is kept to its folder when its first line says "(internal to
// FOLDER/)".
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

// The layer graph as the build states it.
struct LayerTable {
  std::map<std::string, std::string> libraryOf;  // folder -> library
  // Each product folder and the folders it may include from.
  std::map<std::string, std::set<std::string>> allowed;
  // Each program of apps/ (apps/NAME.cpp) and the folders it may include from.
  std::map<std::string, std::set<std::string>> program;
};

LayerTable readLayerTable() {
  std::ifstream in(std::string(KIVO_BINARY_DIR) + "/generated/layers.txt");
  std::map<std::string, std::string> folderOfLibrary;
  std::map<std::string, std::vector<std::string>> links;  // folder -> libraries
  std::map<std::string, std::vector<std::string>> programLinks;
  LayerTable table;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, name, library;
    words >> kind >> name;
    if (kind == "layer") {
      words >> library;
      table.libraryOf[name] = library;
      folderOfLibrary[library] = name;
    }
    std::vector<std::string>& to = kind == "layer" ? links[name] : programLinks[name];
    for (std::string lib; words >> lib;) to.push_back(lib);
  }
  // What a set of libraries reaches, as folders.
  auto reach = [&](const std::vector<std::string>& start) {
    std::set<std::string> out;
    std::vector<std::string> todo = start;
    while (!todo.empty()) {
      const std::string folder = folderOfLibrary[todo.back()];
      todo.pop_back();
      if (!out.insert(folder).second) continue;
      for (const std::string& lib : links[folder]) todo.push_back(lib);
    }
    return out;
  };
  for (const auto& [folder, libs] : links) table.allowed[folder] = reach(libs);
  std::set<std::string> everything;
  for (const auto& [app, libs] : programLinks) {
    table.program[app] = reach(libs);
    everything.insert(table.program[app].begin(), table.program[app].end());
  }
  table.allowed["apps"] = everything;
  return table;
}

const LayerTable& layers() {
  static const LayerTable table = readLayerTable();
  return table;
}

const std::map<std::string, std::set<std::string>>& allowedIncludes() { return layers().allowed; }

// Folders whose files may include operating-system headers.
bool isSystemFolder(const std::string& folder) {
  return folder == "apps" || folder == "platform" || folder.rfind("platform/", 0) == 0;
}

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

// The headers under `root` that their first line keeps to a folder, with
// that folder.
std::map<std::string, std::string> internalHeaders(const fs::path& root) {
  static const std::regex internal("\\(internal to ([a-z_/]+)/\\)");
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    std::ifstream in(entry.path());
    std::string first;
    std::getline(in, first);
    std::smatch m;
    if (std::regex_search(first, m, internal))
      out[fs::relative(entry.path(), root).generic_string()] = m[1].str();
  }
  return out;
}

// Every include in the product folders under `root` that breaks the table.
std::vector<Finding> layerFindings(const fs::path& root) {
  static const std::regex quoted("^\\s*#\\s*include\\s+\"([^\"]+)\"");
  static const std::regex angled("^\\s*#\\s*include\\s+<([^>]+)>");
  const std::map<std::string, std::string> internal = internalHeaders(root);
  std::vector<Finding> findings;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    const std::string folder = folderOf(relative);
    if (folder.empty()) continue;
    const auto program = layers().program.find(entry.path().stem().string());
    const std::set<std::string>& below = folder == "apps" && program != layers().program.end()
                                             ? program->second
                                             : allowedIncludes().at(folder);
    std::ifstream in(entry.path());
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
      ++number;
      std::smatch m;
      if (std::regex_search(text, m, quoted)) {
        const std::string target = folderOf(m[1].str());
        const auto kept = internal.find(m[1].str());
        const bool keptOut = kept != internal.end() && kept->second != folder;
        if (!keptOut && (target.empty() || target == folder || below.count(target))) continue;
        findings.push_back({relative, number, text});
      } else if (std::regex_search(text, m, angled)) {
        if (!isSystemFolder(folder) && isSystemHeader(m[1].str()))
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
  ASSERT_TRUE(allowedIncludes().count("platform")) << "no table in generated/layers.txt";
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
// reaching into kivo-transfer, the platform reaching into the door kit), an
// operating-system header outside platform/ and a header kept to platform/
// included from the door (the platform's own include of it is no fault).
TEST(Layers, FindsThePlantedUpwardIncludes) {
  const fs::path data = fs::path(KIVO_SOURCE_DIR) / "tests/layers/data";
  const std::vector<Finding> findings = layerFindings(data);
  std::vector<std::string> lines;
  for (const Finding& f : findings) lines.push_back(f.file + ":" + std::to_string(f.line));
  EXPECT_EQ(lines, (std::vector<std::string>{"door/planted.cpp:4", "door/planted.cpp:6",
                                             "door/planted.cpp:7", "platform/planted.h:3"}))
      << describe(findings);
}

// docs/architecture.md draws the same graph: a row per folder with its
// library and every folder it may include from.
TEST(Layers, TheArchitectureTableIsTheBuildsTable) {
  std::ifstream in(std::string(KIVO_SOURCE_DIR) + "/docs/architecture.md");
  static const std::regex row("^\\| `([a-z_/]+)/` \\| ([a-z_]+) \\| ([^|]*) \\|");
  std::set<std::string> documented;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    const std::string folder = m[1].str();
    documented.insert(folder);
    ASSERT_TRUE(layers().libraryOf.count(folder)) << folder << "/ is in the docs, not the build";
    EXPECT_EQ(m[2].str(), layers().libraryOf.at(folder)) << folder;
    std::set<std::string> listed;
    std::istringstream words(m[3].str());
    for (std::string word; std::getline(words, word, ',');) {
      word.erase(0, word.find_first_not_of(' '));
      word.erase(word.find_last_not_of(' ') + 1);
      if (!word.empty() && word != "\u2014") listed.insert(word);
    }
    EXPECT_EQ(listed, allowedIncludes().at(folder)) << folder << "/: may include from";
  }
  for (const auto& [folder, library] : layers().libraryOf)
    EXPECT_TRUE(documented.count(folder)) << folder << "/ has no row in docs/architecture.md";
}

}  // namespace
