// Download counters in the FILES.BBS catalogues.
//
// A counter stands at the start of a catalogue description: the opening
// bracket, the count in at least d digits with leading zeros, the closing
// bracket, one space (twelve styles, counterFormat 1-12). Each completed
// download is queued in the work file kiv@coun.##@ while the results are
// processed; afterwards updateDownloadCounters raises the counters of the
// queued files in their catalogues.
//
// Choices of ours, where the old behaviour lost or corrupted data:
//  - a counter is recognised as the opening bracket, one or more digits and
//    the closing bracket; it keeps counting past its digits ([99] becomes
//    [100], then [101]) instead of falling back, and a description that
//    only begins with the bracket ('[ASP] Utility') gets a new counter in
//    front;
//  - the new catalogue is written beside the old one (files.bak) and put
//    in its place in one atomic rename, under the catalogue's update lock
//    (platform/update_lock.h) held from before the read until after the
//    rename: a crash or a full disk leaves the old catalogue whole, and two
//    nodes raising the same catalogue at once lose no count;
//  - the queued files are grouped by catalogue and each catalogue is
//    rewritten once, raising a file downloaded k times by k;
//  - after each catalogue the work file is rewritten to hold exactly the
//    paths not yet counted, so a failure part-way never counts a file
//    twice in the next run;
//  - each rewrite is recorded first, in the work file and in a journal
//    beside the catalogue (kiv@coun.jnl), with the catalogue's content hash
//    before and after, so a door killed at any moment of the update has
//    every completed download counted exactly once by its next run (see
//    counters.cpp); the work file then holds an intent line ('*') and
//    pending paths ('?'), neither of which a DOS path can begin with;
//  - every line that is not raised passes byte for byte, with its own line
//    end, lines longer than 255 characters included; a raised line keeps
//    its line end too. Reading still ends at the first byte 26;
//  - a matching line shorter than 13 characters is padded to 13 before its
//    counter; a path without a drive letter is counted in its own directory
//    part (the current directory when it has none);
//  - a counterFormat outside 1-12 changes no catalogue, writes one error
//    line to the door log and keeps the work file for a later run;
//  - a directory without a catalogue ends nothing: one error line names
//    the missing catalogue, its paths leave the work file and the other
//    catalogues are raised. None is created: a catalogue holding only the
//    files that happened to be downloaded would hide the others from
//    kivo-files, which builds a whole one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pstring.h"

namespace kivo {

class Door;

inline constexpr std::string_view kCounterWorkFile = "kiv@coun.##@";
// The journal of counter rewrites beside each catalogue.
inline constexpr std::string_view kCounterJournal = "kiv@coun.jnl";

struct CounterFormat {
  char open;
  char close;
  int digits;
};

// The style of counterFormat 1-12; nullopt outside.
std::optional<CounterFormat> counterFormatOf(std::uint16_t counterFormat);

// One catalogue line with its counter raised by one (or a new counter of 1).
std::string raiseCounter(std::string_view line, const CounterFormat& format);

// The width of a catalogue line's name column: 13 characters, or for a
// long name (no space among the first 13 characters) the name and the one
// space after it ('kernel-notes.tar.gz [01] Notes' has 20).
std::size_t nameColumnWidth(std::string_view line);
// The name column of a catalogue line as a key: spaces removed at both
// ends, in upper case.
std::string catalogueKey(std::string_view line);

// The catalogue directory of a downloaded file ('D:\FILES\GAME.ZIP' gives
// 'D:\FILES\') and its key in the name column ('GAME.ZIP'; the whole name
// after the last "\", "/" or ":", in upper case).
PString counterDirectory(const PString& path);
std::string counterKey(const PString& path);

// A whole catalogue with the counters of the keyed lines raised by their
// counts (keys as catalogueKey gives them). The text ends at its first byte
// 26, which is dropped with everything after it.
std::string raiseCatalogueCounters(std::string_view catalogue,
                                   const std::map<std::string, int>& counts,
                                   const CounterFormat& format);

// The content hash the journal keeps: the length, '+' and a 64-bit XXH3 in
// hex. The '+' marks the form: journals and work files of older versions
// hold the length, '-' and a 64-bit FNV-1a, and are still read
// (contentHashMatches).
std::string contentHash(std::string_view text);
// Whether a recorded content hash, of either form, is the one of text.
bool contentHashMatches(std::string_view recorded, std::string_view text);

// Settles what dead counter updates left in the journal beside the
// catalogue (a DOS name); called with the catalogue's update lock held,
// before anything else changes the catalogue.
void settleCounterJournal(const PString& catalogue);

// Queues one completed download (nothing when counters are off or in
// protocol mode).
void queueCounterUpdate(Door& door, const PString& path);
// Raises the counters of every queued download, after the results.
void updateDownloadCounters(Door& door);
// Raises the counters of one file in its catalogue.
void updateCatalogueCounter(Door& door, const PString& path);
// Raises the counters of several files of one catalogue directory in one
// rewrite (each path counted once per occurrence).
void updateCatalogueCounters(Door& door, const PString& directory,
                             const std::vector<PString>& paths);

}  // namespace kivo
