// The value rules of the configuration form: the ".A*" ending of the text
// file names, the file each name is checked against, the default extension
// and the program word of the Bimodem command. Pure text functions.
#pragma once

#include <optional>

#include "platform/pstring.h"

namespace kivo {

// The ".A*" rule of the menu, help and statistics file names: a name that
// is not empty and does not end in "A*" has everything from the first dot
// of its last path component on replaced by ".A*"; a last component
// without a dot leaves the name as it is. Only the last component counts,
// so a dot in a directory name ('C:\BBS.2\MENU.ASC') is left alone.
PString textFileName(const PString& name);

// The file that proves a text file name right: the name up to the first dot
// of its last component, followed by ".ANS". nullopt when that component
// has no dot (the name cannot be right).
std::optional<PString> textFileCheckName(const PString& name);

// The default extension rule: a 3-character entry gets a dot in front; an
// entry that then does not begin with a dot becomes a dot followed by its
// last three characters (all of them when shorter). 'ARJ' -> '.ARJ',
// '.LZH' stays, 'ZIPS' -> '.IPS', '' -> '.'.
PString extensionRule(const PString& entry);

// The program file of a command line: its first word (leading spaces
// skipped, up to the next space), which is what the door starts.
PString commandProgram(const PString& command);

}  // namespace kivo
