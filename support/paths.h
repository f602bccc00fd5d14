// DOS path names split into drive, directory, name and extension.
//
// A path splits into three parts:
//  - the directory: everything up to and including the last "\" or ":"
//    (at most 67 characters kept);
//  - the name: from there up to, not including, the first "." after it
//    (at most 8 characters kept);
//  - the extension: from that "." to the end, dot included (at most 4 kept).
// Each part may be empty. "/" also ends a directory: DOS names never contain
// it, and host paths (which the file layer accepts when they start with "/")
// then split as one expects. None of these fails, whatever the bytes.
#pragma once

#include "platform/pstring.h"

namespace kivo {

// k = 1 the directory part, 2 the name part, 3 the extension part with its
// dot; any other k gives the empty string.
PString pathPart(const PString& path, int k);
// The directory's first character upper-cased when ":" is its second
// character ('d:\files\game.zip' -> 'D'); else empty.
PString driveLetter(const PString& path);
// The directory without "X:" and without its trailing "\", unless that
// leaves exactly "\" ('D:\FILES\GAME.ZIP' -> '\FILES', 'D:\GAME.ZIP' -> '\').
PString directoryWithoutDrive(const PString& path);
// The name part: no dot, at most 8 characters.
PString baseName(const PString& path);
// The extension part without its dot ('ZIP'); an empty extension part or the
// lone "." is returned as it is.
PString extensionText(const PString& path);

}  // namespace kivo
