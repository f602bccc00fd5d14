// The transfer program's results: interfac.$$$, one 236-byte record per
// file sent, received, aborted or only verified.
//
// processTransferResults logs each record to the door log (and completed
// transfers to the BBS log, in its two styles), asks the caller for a
// description of each upload that came without one and adds it to the
// catalogue of its directory, raises the caller's totals in ExitInfo,
// queues each sent file for its download counter and, in protocol mode,
// writes the sent files to the DSZLOG file for RemoteAccess.
//
// Choices of ours, where the old behaviour lost or corrupted data:
//  - a record's description is cut at its first NUL, other control bytes
//    (and 127, 255) become spaces, then spaces are trimmed; its fileName is
//    cut at its first NUL;
//  - the caller's description may hold only printable characters (32-126
//    and the CP437 characters 128-254);
//  - a results file that ends inside a record: the whole records are
//    processed and one error line goes to the door log;
//  - an upload's catalogue is in the directory part of its path (the
//    current directory when it has none), whatever the length of the name;
//  - a record is booked only when its path names a file directly inside
//    the caller's area directories (a download) or the upload directory
//    (an upload; the area directories when the transfer program is not
//    kivo-transfer), compared with every link followed; any other record
//    gives one door-log error line with its path and changes nothing;
//    a booked file is catalogued and counted under its directory's name as
//    the path list (or the transfer configuration) gives it;
//  - the 16-bit totals saturate (a download allowance smaller than a
//    download becomes 0), file sizes and K x 1024 are 64-bit;
//  - a completed file that cannot be opened counts 1 kilobyte;
//  - a month outside 1 to 12 is written "???";
//  - the DSZLOG file is closed in every mode.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/pstring.h"
#include "records/transfer_records.h"

namespace kivo {

class Door;

inline constexpr std::string_view kResultsFile = "interfac.$$$";

// The path a record is booked under: the directory of `directories` that
// really holds the file the record names (through the DOS layer: drive
// mapping, case, "..", every link followed), followed by the record's file
// name. Empty when the record names no file directly inside one of them:
// another directory, a directory itself, a name with a NUL or control byte
// inside, no name at all.
PString bookedResultPath(const TransferResult& r, const std::vector<PString>& directories);

// Texts derived from a record.
PString resultPath(const TransferResult& r);
// The file's name: everything after the path's last "\", "/" or ":" (the
// old name and extension parts, cut to 8 and 3 characters, gave a long
// name another file's name).
PString resultNameText(const PString& path);
PString resultTimeText(const TransferResult& r);
PString resultDayText(const TransferResult& r);
PString monthName(std::uint8_t month);
// The record's own description: at most 46 characters, printable, trimmed.
PString resultDescription(const TransferResult& r);
// Kilobytes of a completed file of this size: size div 1024, at least 1.
std::uint64_t kilobytesOf(std::int64_t size);

// 16-bit totals that stop at their ends.
std::uint16_t saturatingAdd(std::uint16_t total, std::uint64_t amount);
std::uint16_t saturatingSubtract(std::uint16_t total, std::uint64_t amount);

// The printable characters a description may hold (222 of them).
PString descriptionCharacters();

void processTransferResults(Door& door);

// Each entry of the request list (kivo.#$$) that matched none of the sent
// files of the results (TransferState::sentNames): the caller is told, in
// the door's colours, and the door log gets "> ", the time and "  No file
// sent for " with the entry. An entry matches as the transfer program looks
// names up: a DOS wildcard without regard to case, "NAME." also matching
// "NAME" without an extension. Nothing when there is no request list.
void reportUnmatchedRequests(Door& door);
// Whether a request-list entry matches a file name ("*.TXT", "readme.txt").
bool requestMatchesName(std::string_view entry, std::string_view name);

}  // namespace kivo
