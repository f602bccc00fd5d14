// A FILES.BBS catalogue refreshed from its directory's files: the plain
// part of kivo-files, without the disk.
//
// The catalogue's lines are kept byte for byte with their own line ends:
// entries, their counters, their continuation lines and every other line.
// An entry line starts with a character a file name starts with (a letter,
// a digit or one of _!#$%&'(@^{}~) and is keyed by its name column as the
// door keys it (door/counters.h catalogueKey: 13 characters, or a long name
// whole); the lines after it that start with a space, a tab, "|" or "+"
// are its continuation lines. Anything else (a header, a rule of dashes)
// belongs to no entry and stays.
//
// A file without an entry gets one at the end, in name order (without
// regard to case): its name as on the disk, padded to 13 characters (a
// longer name followed by one space), its description's first line, then
// each further line as a continuation line, 13 spaces and "| " before it.
// An entry whose file is gone is reported, and removed (with its
// continuation lines) only when asked. A text that ends at a byte 26 ends
// there; what follows the mark is dropped, as every reader does.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct CatalogueRefresh {
  std::string text;                // the new catalogue
  std::vector<std::string> added;  // the new entries' names
  std::vector<std::string> gone;   // entries whose file is gone (kept or removed)
  bool changed = false;
};

// `files`: the names of the directory's files to catalogue; `describe`
// gives a new file's description lines (at least one).
CatalogueRefresh refreshCatalogue(
    std::string_view catalogue, const std::vector<std::string>& files,
    const std::function<std::vector<std::string>(const std::string&)>& describe, bool removeGone);

// The catalogue lines of a new entry (without line ends).
std::vector<std::string> newEntryLines(const std::string& name,
                                       const std::vector<std::string>& description);

// Whether a directory entry is catalogued at all: not a dot-file, not the
// catalogue or the door's files beside it, and a name that fits a
// catalogue line (no space, no control byte, at most 200 characters).
bool cataloguedName(std::string_view name);

}  // namespace kivo
