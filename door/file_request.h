// The file request entry.
//
// enterFileRequest asks for the names of the files to download and writes
// them, one upper-case 8.3 name or pattern a line (on a Linux file base the
// names as typed), to the request list
// kivo.#$$ (kRequestListName, door/door.h); the transfer launch
// (door/transfer_launch.h) then hands it to the transfer program.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/pstring.h"

namespace kivo {

class Door;

// The 82 characters a file request may hold.
PString fileRequestCharacters();
// One word of the request as its request-list entry ('game' -> 'GAME.ZIP').
// On a Linux file base (longNames) the word is taken whole and in its case,
// only the default extension added when it has no dot
// ('kernel-notes.tar.gz' stays; the DOS rule gives 'NOTES.TAR.GZ').
PString requestEntry(const PString& word, const PString& defaultExtension, bool longNames = false);
// The longest name the transfer's results can hold with one of these
// directories (the shortest): longer ones are refused to the caller.
std::size_t longestRequestName(const std::vector<PString>& directories);

// The file request entry: returns to the menu when nothing was asked for,
// or (after telling the caller) when no file of his areas matches any
// entry (or every name is too long); else starts the transfer.
//
// Choice of ours: a request that matches no file of the caller's areas
// starts no transfer: the caller is told so ("No file was found for " and
// the entry, as after a transfer) and the menu comes back after Enter.
void enterFileRequest(Door& door);
// Whether a file (not a directory, not a dot-file) of the directories
// matches an entry, as the transfer program matches them.
bool anyRequestedFile(const std::vector<PString>& directories, const std::vector<PString>& entries);

}  // namespace kivo
