// The file request entry.
//
// enterFileRequest asks for the names of the files to download and writes
// them, one upper-case 8.3 name or pattern a line, to the request list
// kivo.#$$ (kRequestListName, door/door.h); the transfer launch
// (door/transfer_launch.h) then hands it to the transfer program.
#pragma once

#include "platform/pstring.h"

namespace kivo {

class Door;

// The 82 characters a file request may hold.
PString fileRequestCharacters();
// One word of the request as its request-list entry ('game' -> 'GAME.ZIP').
PString requestEntry(const PString& word, const PString& defaultExtension);

// The file request entry: returns to the menu when nothing was asked for,
// else starts the transfer.
void enterFileRequest(Door& door);

}  // namespace kivo
