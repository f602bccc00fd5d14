// The file areas and their FILES.BBS catalogues: the caller's numbered list
// of the areas he may use, and new catalogue entries for uploads.
//
// A catalogue line holds the file name in upper case in its first 13
// characters (padded with spaces) and the description from character 14
// on; a longer name (a Linux file base's) is followed by one space and the
// description; lines end CR LF; a byte 26 ends the readable catalogue.
//
// Choices of ours, where the old behaviour was unsafe:
//  - every character of a new entry that is not printable (32-126 and the
//    CP437 characters 128-254) becomes a space, so no line feed splits the
//    line, no byte 26 ends the catalogue for every later reader and no
//    escape sequence lands in it;
//  - a new entry is added under the catalogue's update lock
//    (platform/update_lock.h), so it cannot be lost to another node that
//    rewrites the same catalogue (its download counters) at the same time;
//  - an empty directory means the current directory's FILES.BBS (not the
//    root's), and a host directory ending in "/" gets no "\".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pstring.h"

namespace kivo {

class Door;

// The catalogue of a directory: the directory, "\" when it does not end in
// one (or in "/" or ":"), then "FILES.BBS"; just "FILES.BBS" for an empty
// directory.
PString catalogueName(const PString& directory);

// True for the bytes a catalogue text may hold: 32-126 and 128-254.
bool isCatalogueCharacter(std::uint8_t c);

// The line appendCatalogueEntry writes (without its CR LF): the name in
// upper case (keepCase, a Linux file base: as it is) padded to 13
// characters, a longer one followed by one space, then the description.
std::string catalogueEntryLine(const PString& fileName, const PString& description,
                               bool keepCase = false);

// Adds one entry at the end of the directory's catalogue (created when
// missing); a byte 26 among the last 128 bytes is replaced by the entry.
// The new catalogue is written beside the old one (files.bak) and renamed
// over it under the update lock, so a reader never finds it half written.
// A catalogue that cannot be locked, created, written or closed is a fatal
// input/output error.
void appendCatalogueEntry(const PString& directory, const PString& fileName,
                          const PString& description, bool keepCase = false,
                          const std::vector<std::string>& continuation = {});
// A continuation line of an entry's description (a FILE_ID.DIZ's further
// lines): 13 spaces, "| " and the text, which the door's readers take for
// no file's line.
std::string catalogueContinuationLine(std::string_view text);

// The list of the areas of FILES.RA the caller may use, numbered by record
// (so with gaps), 19 on the first page and 21 on each later one, then the
// BBS's Enter prompt. At most 200 records are read.
void showFileAreas(Door& door);

// An empty line and the BBS's Enter prompt, then keys until Enter (or a
// lost carrier).
void waitForEnter(Door& door);

// One line of the list: "File Area 3 :  Games And Fun".
PString fileAreaLine(int number, const PString& name);

inline constexpr int kFileAreaRecordLimit = 200;

}  // namespace kivo
