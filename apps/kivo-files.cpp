// kivo-files: builds and refreshes the FILES.BBS catalogues of file areas
// from their files (files/catalogue_refresh.h), with the descriptions the
// archives carry (platform/archive_description.h, support/diz_text.h).
//
//   kivo-files [options] DIR...      the catalogues of these directories
//   kivo-files [options] --tree BBS  every area of BBS/RA/FILES.RA (DOS
//                                    paths on C:, the tree's root)
//
// A catalogue is replaced as the door replaces it: under its update lock,
// the new one written beside it (files.bak) and renamed over it, with the
// door's counter journal settled first, so a door on another node that
// raises counters or adds an upload at the same time loses nothing and no
// reader finds it half written. The archives are read before the lock is
// taken, so the lock is held only for the rewrite.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/counters.h"
#include "files/catalogue_refresh.h"
#include "platform/archive_description.h"
#include "platform/dos_directory.h"
#include "platform/dos_drives.h"
#include "platform/dosfile.h"
#include "platform/fatal_io.h"
#include "platform/outside_text.h"
#include "platform/program_end.h"
#include "platform/update_lock.h"
#include "records/transfer_records.h"
#include "support/diz_text.h"

namespace {

constexpr const char* kUsage =
    "Usage: kivo-files [options] DIR...\n"
    "       kivo-files [options] --tree BBSDIR\n"
    "Builds and refreshes the FILES.BBS catalogue of each directory (or of every\n"
    "area of BBSDIR/RA/FILES.RA): each file without a line gets one, described by\n"
    "the FILE_ID.DIZ or DESC.SDI inside it; existing lines stay as they are.\n"
    "\n"
    "Options:\n"
    "  --dry-run        show the changes and write nothing\n"
    "  --remove-gone    remove the lines of files that are gone (default: report them)\n"
    "  --default TEXT   the description of a file without one (default: \"No\n"
    "                   description\")\n"
    "  --tree BBSDIR    every area of the tree's FILES.RA\n"
    "  --help           this text\n";

struct Options {
  bool dryRun = false;
  bool removeGone = false;
  std::string defaultText = "No description";
};

int usageError(const std::string& message) {
  std::cerr << "kivo-files: " << message << "\n" << kUsage;
  return 2;
}

// A name or a catalogue line for the sysop's terminal.
std::string shown(std::string_view text) { return kivo::cleanHostText(text); }

std::string readWhole(const std::string& dosName, int& error) {
  kivo::File file;
  std::string text;
  error = file.open(dosName, kivo::Access::Read, kivo::Share::DenyNone);
  if (error != 0) return text;
  std::int64_t size = 0;
  if ((error = file.size(size)) == 0) {
    text.assign(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    error = file.read(text.data(), text.size(), got);
    text.resize(got);
  }
  const int closed = file.close();
  if (error == 0) error = closed;
  return text;
}

// The description lines of one file: its archive's DIZ, else the default.
std::vector<std::string> describe(const std::string& hostPath, const Options& options) {
  const kivo::ArchiveDescription d = kivo::readArchiveDescription(hostPath);
  if (d.outcome == kivo::ArchiveOutcome::Description) {
    std::vector<std::string> lines = kivo::dizLines(d.text);
    if (!lines.empty()) return lines;
  }
  return {options.defaultText};
}

// One directory (a DOS or host path): 0, or 1 when it cannot be done.
int refreshDirectory(const std::string& directory, const Options& options) {
  std::string host;
  if (kivo::resolveDosPath(directory, host) != 0) {
    std::cerr << "kivo-files: " << shown(directory) << ": no such directory\n";
    return 1;
  }
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::vector<kivo::DirEntry> entries;
  if (kivo::listDirectory(host, "", entries) != 0) {
    std::cerr << "kivo-files: " << shown(directory) << ": cannot list the directory\n";
    return 1;
  }
  std::vector<std::string> names;
  for (const kivo::DirEntry& e : entries) {
    if (e.isDirectory) continue;
    if (kivo::cataloguedName(e.name)) {
      names.push_back(e.name);
    } else if (!e.name.empty() && e.name[0] != '.' && e.name.find(' ') != std::string::npos) {
      std::cout << shown(directory) << ": not catalogued (a space in its name): " << shown(e.name)
                << "\n";
    }
  }
  const std::string catalogue = host + "/FILES.BBS";

  // The descriptions first, without the lock: reading archives takes time.
  int error = 0;
  const std::string before = readWhole(catalogue, error);
  if (error != 0 && error != kivo::dosError::kFileNotFound) {
    std::cerr << "kivo-files: cannot read " << shown(catalogue) << " (DOS error " << error << ")\n";
    return 1;
  }
  std::map<std::string, std::vector<std::string>> described;
  auto describeOnce = [&](const std::string& name) {
    auto it = described.find(name);
    if (it == described.end())
      it = described.emplace(name, describe(host + "/" + name, options)).first;
    return it->second;
  };
  kivo::CatalogueRefresh plan =
      kivo::refreshCatalogue(before, names, describeOnce, options.removeGone);

  auto report = [&](const kivo::CatalogueRefresh& done) {
    for (const std::string& name : done.added) {
      std::cout << shown(directory) << ": + " << shown(name) << "  "
                << shown(described[name].front()) << "\n";
    }
    for (const std::string& name : done.gone) {
      std::cout << shown(directory) << ": " << (options.removeGone ? "- " : "? ") << shown(name)
                << (options.removeGone ? "  removed, the file is gone"
                                       : "  the file is gone (--remove-gone removes the line)")
                << "\n";
    }
    std::cout << shown(directory) << ": " << done.added.size() << " added, " << done.gone.size()
              << (options.removeGone ? " removed" : " gone") << (options.dryRun ? " (dry run)" : "")
              << "\n";
  };
  if (options.dryRun || !plan.changed) {
    report(plan);
    return 0;
  }

  // The rewrite, as the door does it.
  kivo::UpdateLock lock;
  if (int r = lock.acquire(catalogue, kivo::kCatalogueLockWaitMs, true)) {
    std::cerr << "kivo-files: cannot lock " << shown(catalogue) << " (DOS error " << r << ")\n";
    return 1;
  }
  kivo::settleCounterJournal(kivo::PString(catalogue));
  const std::string now = readWhole(catalogue, error);
  if (error != 0) {
    std::cerr << "kivo-files: cannot read " << shown(catalogue) << " (DOS error " << error << ")\n";
    return 1;
  }
  const kivo::CatalogueRefresh done =
      kivo::refreshCatalogue(now, names, describeOnce, options.removeGone);
  if (done.changed) {
    const std::string fresh = host + "/files.bak";
    kivo::File out;
    int r = out.create(fresh, kivo::Access::Write, kivo::Share::DenyAll);
    if (r == 0) r = out.write(done.text.data(), done.text.size());
    const int closed = out.isOpen() ? out.close() : 0;
    if (r == 0) r = closed;
    if (r == 0) r = lock.replaceWith(fresh);
    if (r != 0) {
      kivo::removeFile(fresh);
      std::cerr << "kivo-files: cannot rewrite " << shown(catalogue) << " (DOS error " << r
                << "); it is as it was\n";
      return 1;
    }
  }
  report(done);
  return 0;
}

// The download directories of a tree's FILES.RA, its root as drive C:.
std::optional<std::vector<std::string>> treeAreas(const std::string& root) {
  kivo::DriveMap map = kivo::activeDriveMap();
  map.setRoot('C', root);
  map.current = 'C';
  kivo::setActiveDriveMap(map);
  kivo::RecordFile<kivo::FileArea::kSize> areas;
  if (areas.open("C:\\RA\\FILES.RA", kivo::Access::Read, kivo::Share::DenyNone) != 0) {
    std::cerr << "kivo-files: " << shown(root) << ": no RA/FILES.RA\n";
    return std::nullopt;
  }
  std::uint32_t count = 0;
  std::vector<std::string> out;
  if (areas.count(count) != 0) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    kivo::FileArea area;
    if (areas.read(i, area) != 0) break;
    if (area.name().empty() || area.path().empty()) continue;
    out.push_back(area.path().str());
  }
  areas.close();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> directories;
  std::optional<std::string> tree;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--remove-gone") {
      options.removeGone = true;
    } else if (arg == "--default" || arg == "--tree") {
      if (i + 1 >= argc) return usageError(std::string(arg) + " takes a value");
      if (arg == "--tree") {
        tree = argv[++i];
      } else {
        options.defaultText = kivo::cleanOutsideText(argv[++i]);
        if (options.defaultText.empty()) return usageError("--default takes a text");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option " + std::string(arg));
    } else {
      directories.emplace_back(arg);
    }
  }
  if (tree && !directories.empty()) return usageError("either --tree or directories, not both");
  if (!tree && directories.empty()) return usageError("no directory given");

  kivo::setFatalIoReporter(
      [](std::string_view line) { std::cerr << "kivo-files: " << line << "\n"; });
  try {
    if (tree) {
      std::optional<std::vector<std::string>> areas = treeAreas(*tree);
      if (!areas) return 1;
      directories = *areas;
    }
    int result = 0;
    for (const std::string& d : directories) {
      if (refreshDirectory(d, options) != 0) result = 1;
    }
    return result;
  } catch (const kivo::ProgramEnd& end) {
    return end.code == 0 ? 1 : end.code;
  }
}
