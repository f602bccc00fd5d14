// Text file display: the BBS's menu, help, statistics and message files.
//
// showTextFile picks the variant for the caller's terminal (NAME.AVT with
// AVATAR, NAME.ANS with ANSI, NAME.ASC, else the name as given), looking in
// the current directory and then in the BBS's text file directory, and sends
// it byte by byte to both sides. Outside an escape or AVATAR sequence of the
// local terminal the control codes act: ^A waits for Enter, ^B / ^C switch
// the caller's S and P keys off and on, ^D / ^E switch paging on and off,
// ^F x and ^K x insert the caller's and the system's data, TAB becomes eight
// spaces, a form feed starts the page count again, ^W is dropped and ^Z ends
// the text. Inside a sequence every byte is passed on as it is.
//
// Line feeds outside sequences are counted; after pageLength of them the
// More prompt is asked ("N" ends the display, "=" stops paging). A key from
// either side during the display may stop it: one of stopKeys (left in
// menuChoice), S (when allowed), P pauses; a local extended key goes to the
// sysop-key handler. On a line a stop purges the queued output. Before the
// More prompt and at the end the line's output is drained with keys still
// acting.
//
// The file is read as raw bytes (every read past its end gives 26), so a 26
// inside a sequence is an attribute byte and not the end. A read past the
// end of the file ends the display even inside a sequence: a file cut off in
// the middle of one that 26 does not end (ANSI music waiting for its ^N, an
// AVATAR pattern still being collected) would otherwise be fed 26 for ever.
// Any bytes are safe: codes cut off by the end of the file, sequences split
// across page ends, lines of any length and NUL bytes neither crash nor hang
// the display. A read error ends the program as a fatal input/output error.
#pragma once

#include <cstdint>

#include "doorkit/kit.h"
#include "platform/dosfile.h"
#include "platform/pstring.h"

namespace kivo {

// A text file open for the display, read one byte at a time.
class TextSource {
 public:
  bool open(std::string_view dosPath);
  bool isOpen() const { return file_.isOpen(); }
  void close();
  // The next byte; at the end of the file the byte 26, again and again.
  std::uint8_t next();
  // A read has gone past the end of the file.
  bool pastEnd() const { return atEnd_ && position_ == length_; }

 private:
  File file_;
  std::uint8_t buffer_[4096];
  std::size_t length_ = 0;
  std::size_t position_ = 0;
  bool atEnd_ = false;
};

// Shows a text file; false (nothing sent) when no variant can be opened.
// menuChoice is emptied first and holds the key that stopped the display.
bool showTextFile(DoorKit& kit, const PString& name, const PString& stopKeys);

// The name split at the first dot of its last path component (after the
// last "\", "/" or ":"): 'C:\BBS.2\MENU.A*' gives 'C:\BBS.2\MENU' and 'A*';
// a name without a dot there gives itself and an empty extension.
void splitTextFileName(const PString& name, PString& base, PString& extension);

// Opens the first of base.AVT (AVATAR callers), base.ANS (ANSI callers),
// base.ASC and base.extension (just base when the extension is empty, as DOS
// reads 'NAME.'), each through tryOpenText.
bool openTextFile(DoorKit& kit, const PString& base, const PString& extension, TextSource& file);
// fileName as given (relative to the current directory), else in the text
// file directory of CONFIG.RA.
bool tryOpenText(DoorKit& kit, const PString& fileName, TextSource& file);
// The text file directory with its trailing separator ("\", or "/" for a
// host path), at most 60 characters.
PString textFileDirectory(const DoorKit& kit);

// What ^F x and ^K x stand for. ^K X does not return: it ends the call.
// Besides the BBS's codes the door has one of its own, ^F b: " from " and
// the caller's location, or nothing when the caller has none (a DOOR32.SYS
// has no location), for a line such as "^FA^Fb".
PString expandUserCode(DoorKit& kit, std::uint8_t x);
PString expandSystemCode(DoorKit& kit, std::uint8_t x);

// A date mm-dd-yy as dd-Mon-yy ('03-15-91' gives '15-Mar-91'); "Invalid"
// when the month is not 1 to 12 or the result is not 9 characters long.
PString longDate(const PString& date);

}  // namespace kivo
