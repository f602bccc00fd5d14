#include "mkbbs/sample_bbs.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <string>

#include "platform/ascii.h"
#include "records/door_config.h"
#include "records/ra_records.h"
#include "records/transfer_records.h"

namespace kivo {
namespace {

// ---------------------------------------------------------------------------
// Text files in three variants from one description

enum class Variant { Ans, Avt, Asc };

// CP437 box glyphs for ANSI and AVATAR; plain ASCII for the .ASC files,
// which go to terminals that may not have the PC character set.
struct Glyphs {
  char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical, teeLeft, teeRight, thin,
      dot;
};
// The values are matched to the fields by position, so reordering the struct would swap glyphs
// without a compile error.
constexpr Glyphs kPcGlyphs = {'\xC9', '\xBB', '\xC8', '\xBC', '\xCD',
                              '\xBA', '\xC7', '\xB6', '\xC4', '\xFA'};
constexpr Glyphs kAsciiGlyphs = {'+', '+', '+', '+', '=', '|', '+', '+', '-', '-'};

// Collects the bytes of one text file. The render functions make the same calls for all three
// variants, and the differences in colour, repeats and clearing are settled here. Each call
// returns the object so that calls can be chained.
class TextArt {
 public:
  explicit TextArt(Variant v)
      : variant_(v), glyphs_(v == Variant::Asc ? kAsciiGlyphs : kPcGlyphs) {}

  const Glyphs& glyphs() const { return glyphs_; }
  const std::string& bytes() const { return bytes_; }

  // PC colour numbers: foreground 0-15, background 0-7.
  TextArt& colour(int fg, int bg = 0) {
    switch (variant_) {
      case Variant::Ans: {
        // PC colours have blue as bit 0 and red as bit 2, ANSI the other way round, so the table
        // swaps them. Colour 14 is bright 6, which maps to 3 and gives ESC[0;1;33;40m. The leading
        // 0 clears the bold left by an earlier bright colour.
        static constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        bytes_ += "\x1B[0;";
        if (fg >= 8) bytes_ += "1;";
        bytes_ +=
            "3" + std::to_string(kAnsiOf[fg & 7]) + ";4" + std::to_string(kAnsiOf[bg & 7]) + "m";
        break;
      }
      case Variant::Avt:
        bytes_ += '\x16';
        bytes_ += '\x01';
        // One attribute byte, with the foreground in the low four bits and the background above
        // it: colour(15, 1) gives 0x1F. Masking the background to three bits keeps the top bit,
        // blinking, clear.
        bytes_ += static_cast<char>((fg & 15) | ((bg & 7) << 4));
        break;
      case Variant::Asc:
        break;
    }
    return *this;
  }
  TextArt& text(std::string_view s) {
    bytes_ += s;
    return *this;
  }
  TextArt& repeat(char c, int n) {
    assert(n >= 0 && n <= 255 && "an AVATAR repeat counts to 255");
    // The AVATAR form takes three bytes whatever the count, so runs of up to three are written out
    // plainly. The count must fit in one byte, hence the limit in the assertion.
    if (variant_ == Variant::Avt && n > 3) {
      bytes_ += '\x19';
      bytes_ += c;
      bytes_ += static_cast<char>(n);
    } else {
      bytes_.append(static_cast<std::size_t>(n), c);
    }
    return *this;
  }
  TextArt& endLine() {
    bytes_ += "\r\n";
    return *this;
  }
  TextArt& line(std::string_view s) { return text(s).endLine(); }
  TextArt& clear() {
    // AVATAR and plain text share the form feed; ANSI needs its own sequence.
    bytes_ += variant_ == Variant::Ans ? "\x1B[2J" : "\x0C";
    return *this;
  }
  // ^Fx: the caller's data; ^Kx: the system's.
  TextArt& user(char x) {
    // The display replaces these two bytes with text whose length is not known here, so lines that
    // use them are left without padding or a right border.
    bytes_ += '\x06';
    bytes_ += x;
    return *this;
  }
  TextArt& system(char x) {
    bytes_ += '\x0B';
    bytes_ += x;
    return *this;
  }
  // ^A: the display waits for Enter.
  TextArt& waitForEnter() {
    bytes_ += '\x01';
    return *this;
  }

 private:
  Variant variant_;
  Glyphs glyphs_;
  std::string bytes_;
};

// One coloured piece of a boxed row.
struct Segment {
  int colour;
  std::string text;
};

// With the margin of two and both borders a box is 74 columns wide. The value is also passed to
// TextArt::repeat, so it may not exceed 255.
constexpr int kBoxInner = 70;  // columns inside the frame
constexpr int kBorderColour = 9;
constexpr const char* kMargin = "  ";

void boxEdge(TextArt& a, char left, char fill, char right) {
  a.text(kMargin).colour(kBorderColour).text(std::string(1, left)).repeat(fill, kBoxInner);
  a.text(std::string(1, right)).endLine();
}

// Draws one row between two borders and fills the rest with spaces, so an empty list gives a blank
// row. The width is counted from the segment texts, one byte a column; colour codes go straight to
// the output and do not count. Segments must therefore hold plain text without display codes, and
// together fit in kBoxInner.
void boxRow(TextArt& a, const std::vector<Segment>& segments) {
  a.text(kMargin).colour(kBorderColour).text(std::string(1, a.glyphs().vertical));
  int width = 0;
  for (const Segment& s : segments) {
    a.colour(s.colour).text(s.text);
    width += static_cast<int>(s.text.size());
  }
  if (width < kBoxInner) a.repeat(' ', kBoxInner - width);
  a.colour(kBorderColour).text(std::string(1, a.glyphs().vertical)).endLine();
}

// Adds the left half of the padding and leaves the right half to boxRow: a text of 36 characters
// gets (70 - 36) / 2 = 17 spaces in front. The text must fit in the box, as a negative count would
// turn into a huge one in the cast.
std::vector<Segment> centred(int colour, const std::string& s) {
  int left = (kBoxInner - static_cast<int>(s.size())) / 2;
  return {{colour, std::string(static_cast<std::size_t>(left), ' ') + s}};
}

// The menu functions in hot-key order, with the words the texts use.
struct MenuEntry {
  const char* label;  // menu
  const char* help;   // help file
};
// Indexed by hot key slot, the same index that sampleDoorConfig casts to MenuFunction. Changing
// the order here alone would put the wrong words beside a key.
constexpr MenuEntry kMenuEntries[kHotKeyCount] = {
    {"Start Bimodem", "Start a transfer without a request: to upload only."},
    {"Request files", "Type the names of the files you want (see below)."},
    {"Help on KIVO", "This text."},
    {"Your statistics", "Your uploads, downloads, ratio and time."},
    {"List file areas", "The file areas whose files you may download."},
    {"Return to the BBS", "Leave KIVO and go back to the board."},
};

struct Item {
  char key;
  std::size_t slot;
};

// A space in the hot keys means that the function is switched off and gets no item. The slot is
// kept beside the key because positions shift once items are left out: "S H  R" gives S with slot
// 0, H with slot 2 and R with slot 5.
std::vector<Item> menuItems(std::string_view hotKeys) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < kHotKeyCount && i < hotKeys.size(); ++i) {
    if (hotKeys[i] != ' ') items.push_back({hotKeys[i], i});
  }
  return items;
}

std::vector<Segment> itemSegments(const Item& item) {
  return {{kBorderColour, "["},
          {14, std::string(1, item.key)},
          {kBorderColour, "]"},
          {7, "  "},
          {15, kMenuEntries[item.slot].label}};
}

std::string menuText(Variant v, std::string_view hotKeys) {
  TextArt a(v);
  const Glyphs& g = a.glyphs();
  a.clear();
  boxEdge(a, g.topLeft, g.horizontal, g.topRight);
  boxRow(a, centred(14, std::string("K I V O   ") + g.dot + "   Bimodem file transfers"));
  boxRow(a, centred(3, "download and upload at the same time"));
  boxEdge(a, g.teeLeft, g.thin, g.teeRight);
  boxRow(a, {});
  std::vector<Item> items = menuItems(hotKeys);
  // The items run down the left column first and then down the right one. Five items make (5 + 1)
  // / 2 = 3 rows: 0, 1 and 2 on the left, 3 and 4 on the right, and nothing beside the last.
  std::size_t rows = (items.size() + 1) / 2;
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<Segment> row = {{7, "     "}};
    std::vector<Segment> left = itemSegments(items[r]);
    int width = 5;
    for (const Segment& s : left) width += static_cast<int>(s.text.size());
    row.insert(row.end(), left.begin(), left.end());
    if (r + rows < items.size()) {
      // Pads the left half to 38 columns so that the right items line up. "Start Bimodem" takes 5
      // + 5 + 13 = 23 columns and gets 15 spaces; a label too long for that still gets a gap of
      // two.
      row.push_back({7, std::string(static_cast<std::size_t>(std::max(2, 38 - width)), ' ')});
      std::vector<Segment> right = itemSegments(items[r + rows]);
      row.insert(row.end(), right.begin(), right.end());
    }
    boxRow(a, row);
  }
  // With all functions switched off the loop above draws no row, and this line stands in for it.
  if (items.empty()) boxRow(a, centred(7, "No functions are available."));
  boxRow(a, {});
  boxEdge(a, g.bottomLeft, g.horizontal, g.bottomRight);
  a.endLine();
  // The caller's name, time and allowance are display codes, so one menu file serves all nodes and
  // callers.
  a.text("   ").colour(10).text("Hello ").colour(15).user('W').colour(10).text(", you have ");
  a.colour(15).system('O').colour(10).text(" minutes left and may download ");
  a.colour(15).system('T').colour(10).text(" K.").endLine();
  a.text("   ")
      .colour(3)
      .text("Node ")
      .system('W')
      .text("  ")
      .text(std::string(1, g.dot))
      .text("  ");
  a.system('G').text(" ").system('J').text("  ").system('I').endLine();
  a.endLine();
  // The display ends on a fresh line, so this is a hint rather than a prompt.
  a.text("   ").colour(11).text("Press one of the keys in brackets.");
  return a.bytes();
}

// The second rule shrinks as the title grows, which keeps the line at 78 columns: "KIVO help" has
// 9 characters and leaves 63. A title over 72 characters would make the repeat count negative.
void heading(TextArt& a, const std::string& title) {
  const Glyphs& g = a.glyphs();
  a.text(" ").colour(kBorderColour).repeat(g.horizontal, 3).text(" ").colour(14).text(title);
  a.text(" ")
      .colour(kBorderColour)
      .repeat(g.horizontal, 72 - static_cast<int>(title.size()))
      .endLine();
  a.endLine();
}

// Must come last in a text, since the wait code is meant to hold the finished screen until the
// caller has read it.
void pressEnter(TextArt& a) {
  a.endLine()
      .text(" ")
      .colour(11)
      .text("Press Enter to return to the menu ")
      .colour(15)
      .waitForEnter();
}

std::string helpText(Variant v, std::string_view hotKeys, std::string_view defaultExtension) {
  TextArt a(v);
  a.clear();
  heading(a, "KIVO help");
  a.colour(7).line(" KIVO lets you download files with Bimodem, a transfer program that sends");
  a.line(" and receives at the same time: you may upload while you download.");
  a.endLine();
  // Uses the same item list as the menu, so a function that is switched off is missing from the
  // help too.
  for (const Item& item : menuItems(hotKeys)) {
    std::string label = kMenuEntries[item.slot].label;
    // Brings the labels to one width so that the help words line up. The longest label has 17
    // characters; one over 20 would be cut.
    label.resize(20, ' ');
    a.text(" ").colour(kBorderColour).text("[").colour(14).text(std::string(1, item.key));
    a.colour(kBorderColour)
        .text("] ")
        .colour(15)
        .text(label)
        .colour(7)
        .line(kMenuEntries[item.slot].help);
  }
  a.endLine();
  a.colour(7).line(" Requesting files: type their names, separated by spaces. Wildcards");
  a.text(" (* and ?) are fine; a name without an extension gets ")
      .colour(15)
      .text(defaultExtension);
  a.colour(7).line(".");
  a.line(" Then start Bimodem on your side. Type ? at the request for this help.");
  a.endLine();
  a.line(" Files that you upload go into the catalogue. When Bimodem brings no");
  a.line(" description, KIVO asks you for one of at least 10 characters.");
  pressEnter(a);
  return a.bytes();
}

std::string statisticsText(Variant v) {
  TextArt a(v);
  a.clear();
  heading(a, "Statistics");
  auto row = [&a](const char* label, auto&& value) {
    a.text(" ").colour(7).text(label).colour(15);
    value();
    a.endLine();
  };
  // ^Fb: " from " and the location only when the caller has one.
  row("Caller .............. ", [&] { a.user('A').user('b'); });
  row("Security level ...... ", [&] { a.user('O'); });
  row("Calls ............... ", [&] { a.user('P'); });
  row("Uploaded ............ ",
      [&] { a.user('Q').colour(7).text(" files, ").colour(15).user('R').text(" K"); });
  row("Downloaded .......... ",
      [&] { a.user('S').colour(7).text(" files, ").colour(15).user('T').text(" K"); });
  row("Up : down ........... ",
      [&] { a.user('9').colour(7).text(" files, ").colour(15).user(':').text(" K"); });
  row("Download allowance .. ", [&] { a.system('T').text(" K"); });
  row("Time left ........... ",
      [&] { a.system('O').colour(7).text(" minutes, used ").colour(15).user('U'); });
  row("Flags ............... ", [&] {
    a.text("A ").user('H').text("  B ").user('I').text("  C ").user('J').text("  D ").user('K');
  });
  row("ANSI / clear screen . ", [&] { a.user('X').text(" / ").user('Z'); });
  row("Last call ........... ", [&] { a.user('F').colour(7).text(" at ").colour(15).user('G'); });
  row("Now ................. ", [&] {
    a.system('G')
        .text(" ")
        .system('J')
        .text(" ")
        .system('I')
        .colour(7)
        .text(", node ")
        .colour(15)
        .system('W');
  });
  pressEnter(a);
  return a.bytes();
}

// Starts with a line end instead of a clear, so it appears below what is already on the screen.
// The flag picks the kilobyte or the file totals, and with them the heading.
std::string ratioText(Variant v, bool kilobytes) {
  TextArt a(v);
  a.endLine();
  heading(a, kilobytes ? "Kilobyte ratio" : "File ratio");
  a.colour(7).text(" You have downloaded ").colour(15);
  if (kilobytes) {
    a.user('T').colour(7).text(" K and uploaded ").colour(15).user('R').colour(7).line(" K.");
  } else {
    a.user('S').colour(7).text(" files and uploaded ").colour(15).user('Q').colour(7).line(".");
  }
  a.line(" That is more than this board's ratio allows for your level, so this");
  a.line(" transfer may send you no more than 1 K.");
  a.text(" Upload something with Bimodem: it takes your files while it sends ours.").endLine();
  a.endLine();
  return a.bytes();
}

std::string noticeText(Variant v, int colour, const std::string& before, char code,
                       const std::string& after) {
  TextArt a(v);
  a.endLine().text(" ").colour(colour).text(before);
  // A code of 0 means a notice without caller data, as for the end of chat. Otherwise the value is
  // shown in white and the notice colour is set again for the rest.
  if (code != 0) a.colour(15).user(code).colour(colour);
  a.text(after).endLine();
  return a.bytes();
}

void addTextFile(SampleTree& tree, const std::string& base, auto&& render) {
  // The three extensions all match the ".A*" patterns that sampleDoorConfig stores, so one pattern
  // covers all variants of a text.
  const std::pair<Variant, const char*> variants[] = {
      {Variant::Ans, ".ANS"}, {Variant::Avt, ".AVT"}, {Variant::Asc, ".ASC"}};
  for (const auto& [v, ext] : variants) {
    tree.files.push_back({"RA/TEXTFILES/" + base + ext, render(v)});
  }
}

// ---------------------------------------------------------------------------
// The BBS's records

template <std::size_t N>
std::string recordBytes(const Record<N>& r) {
  // Takes the whole fixed-size record with no separator, so files of several records are made by
  // joining these strings.
  return std::string(r.bytes.begin(), r.bytes.end());
}

// Used for host paths and for the DOS paths in the configurations, which is what makes them name
// the same directory.
std::string nodeName(int node) { return "NODE" + std::to_string(node); }

struct Caller {
  std::string name, location, handle;
};

// USERON.BBS, EXITINFO.BBS and DORINFO1.DEF all take the caller from here, so they agree on who is
// on a node. Nodes 1 to 5 have fixed callers; node 6 gets "Caller 6" from "Town 6" with handle
// "C6".
Caller callerOf(int node) {
  static const Caller kCallers[] = {
      {"John Smith", "Springfield", "Smithy"}, {"Mary Jones", "Rivertown", "MJ"},
      {"Peter Brown", "Lakeside", "Pete"},     {"Anna Green", "Hillcrest", "Annie"},
      {"Kees de Vries", "Amersfoort", "Kees"},
  };
  if (node >= 1 && node <= 5) return kCallers[node - 1];
  std::string n = std::to_string(node);
  return {"Caller " + n, "Town " + n, "C" + n};
}

RaConfig sampleRaConfig(const SampleOptions& o) {
  RaConfig c;
  c.setSystemName("KIVO Sample BBS");
  c.setLogFileName("C:\\RA\\RA.LOG");
  // Must name the directory in which addTextFile places its files.
  c.setTextFilePath("C:\\RA\\TEXTFILES\\");
  c.setBellStartTime("08:00");
  c.setBellEndTime("22:00");
  c.setMonochromeScreen(0);
  c.setDirectVideo(1);
  c.setSnowCheck(0);
  c.setInactivitySeconds(o.inactivitySeconds);
  c.setStatusForeground(15);
  c.setStatusBackground(1);
  c.setWindowForeground(15);
  c.setWindowBackground(3);
  c.setMultiLine(1);
  c.setLogStyle(0);
  c.setEnterPrompt("Press [Enter] to continue: ");
  c.setMorePrompt("More? [Y/n/=] ");
  return c;
}

ExitInfo sampleExitInfo(const SampleOptions& o, int node) {
  Caller who = callerOf(node);
  ExitInfo e;
  e.setBaudRate(o.speed);
  e.setUserName(who.name);
  e.setUserLocation(who.location);
  e.setUserFieldC("Sample caller");
  e.setDataPhone("555-0100");
  e.setVoicePhone("555-0199");
  e.setLastCallTime("21:15");
  e.setLastCallDate("06-14-95");
  e.setWantsClearScreen(true);
  // At most one of the two is set; with SampleTerminal::None both stay false.
  e.setHasAnsi(o.terminal == SampleTerminal::Ansi);
  e.setHasAvatar(o.terminal == SampleTerminal::Avatar);
  for (std::size_t i = 0; i < 4; ++i) e.setFlags(i, o.flags[i]);
  e.setNetmailCredit(0);
  e.setMessagesPosted(42);
  e.setHighestMessageRead(1234);
  e.setSecurityLevel(o.security);
  e.setTimesCalled(17);
  e.setUploads(3);
  e.setDownloads(12);
  e.setUploadKb(420);
  e.setDownloadKb(1650);
  e.setExtraDownloadKb(1650);
  e.setMinutesUsed(15);
  e.setScreenLength(24);
  e.setNextEventTime("04:00");
  e.setTimeLeft(o.minutes);
  e.setSystemValueF(0);
  e.setDownloadKbAllowance(o.downloadKbAllowance);
  e.setReturnTime("");
  e.setWantChat(0);
  e.setHandle(who.handle);
  e.setFirstCallDate("01-02-93");
  e.setBirthDate("07-04-70");
  e.setTextCode6Date("06-14-95");
  e.setSnFlag(0);
  return e;
}

std::string dorInfo(const SampleOptions& o, int node) {
  Caller who = callerOf(node);
  // Splits at the first space, so "Kees de Vries" becomes KEES and DE VRIES. Without a space the
  // whole name is the first name, and the last name is an empty line that is still written.
  std::size_t space = who.name.find(' ');
  std::string first = who.name.substr(0, space);
  std::string last = space == std::string::npos ? "" : who.name.substr(space + 1);
  int graphics = o.terminal == SampleTerminal::Ansi     ? 1
                 : o.terminal == SampleTerminal::Avatar ? 2
                                                        : 0;
  // Readers of this file tell the values apart by line number, so none may be left out or moved. A
  // speed of 0 marks a local call and gives COM0 instead of COM1.
  const std::string lines[] = {
      "KIVO SAMPLE BBS",
      "SAM",
      "SYSOP",
      o.speed == 0 ? "COM0" : "COM1",
      std::to_string(o.speed) + " BAUD,N,8,1",
      "0",
      asciiUpper(first),
      asciiUpper(last),
      asciiUpper(who.location),
      std::to_string(graphics),
      std::to_string(o.security),
      std::to_string(o.minutes),
      "-1",
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// The caller record kivo-dropfile starts from: a caller on a first call,
// with the tree's flags, allowance and screen settings. kivo-dropfile puts
// the name, security, minutes, terminal and speed in.
ExitInfo templateExitInfo(const SampleOptions& o) {
  ExitInfo e;
  e.setWantsClearScreen(true);
  for (std::size_t i = 0; i < 4; ++i) e.setFlags(i, o.flags[i]);
  e.setSecurityLevel(o.security);
  e.setTimesCalled(1);
  e.setScreenLength(24);
  e.setNextEventTime("04:00");
  e.setTimeLeft(o.minutes);
  e.setDownloadKbAllowance(o.downloadKbAllowance);
  return e;
}

// Lines 1-3 and 9 are the template's part of a DORINFO1.DEF: the BBS's
// name, the sysop's first and last name, a caller's location.
std::string templateDorInfo() {
  // Same line order as in dorInfo. The empty string is the missing last name and keeps the lines
  // after it in their places.
  const char* lines[] = {"KIVO SAMPLE BBS",
                         "SAM",
                         "SYSOP",
                         "COM1",
                         "38400 BAUD,N,8,1",
                         "0",
                         "GUEST",
                         "",
                         "UNKNOWN",
                         "1",
                         "10",
                         "60",
                         "-1"};
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\r\n";
  return text;
}

DoorConfig sampleDoorConfig(const SampleOptions& o, int node) {
  // Settings not named below keep their defaults, among them the default extension that the help
  // text quotes.
  DoorConfig c = defaultDoorConfig();
  // The log and the transfer configuration lie in the node's own directory, so nodes running side
  // by side do not share them.
  std::string nodeDir = "C:\\RA\\" + nodeName(node) + "\\";
  c.setBimodemCommand("C:\\RA\\PROTOCOL\\BIMODEM.COM");
  c.setBimodemConfigFile(nodeDir + "BIMODEM.CFG");
  c.setMenuFile("C:\\RA\\TEXTFILES\\KIVOMENU.A*");
  c.setHelpFile("C:\\RA\\TEXTFILES\\KIVOHELP.A*");
  c.setStatisticsFile("C:\\RA\\TEXTFILES\\KIVOSTAT.A*");
  c.setLogFile(nodeDir + "KIVO.LOG");
  c.setPrimaryColour(11);
  c.setSecondaryColour(14);
  c.setUseDownloadCounters(true);
  c.setCounterFormat(1);
  c.setUseRatios(true);
  c.setHangUpAfterTransfer(o.hangUpAfterTransfer);
  // Reads exactly kHotKeyCount characters, which relies on the length check in
  // sampleOptionsProblem.
  for (std::size_t i = 0; i < kHotKeyCount; ++i)
    c.setHotKey(static_cast<MenuFunction>(i), o.hotKeys[i]);
  return c;
}

BimodemConfig sampleTransferConfig(const SampleOptions& o, int node) {
  const bool zmodem = o.zmodem;
  std::string nodeDir = "C:\\RA\\" + nodeName(node) + "\\";
  BimodemConfig b;
  b.setPathListFile(nodeDir + "BIMPATH.LST");
  b.setTransferSignature();
  b.setTransferMode(zmodem ? TransferMode::Line : TransferMode::Simulated);
  b.setSendCommand("sz");
  b.setReceiveCommand("rz");
  b.setMinimumFreeKb(kDefaultMinimumFreeKb);
  b.setSimulatedRate(960);
  b.setUploadDirectory("C:\\FILES\\UPLOADS\\");
  if (o.areas) {
    for (const AreaSpec& area : *o.areas) {
      if (area.upload) b.setUploadDirectory(area.directory);
      if (area.directory[0] == '/' || !area.linkTarget.empty()) b.setLinuxFileBase(true);
    }
  }
  b.setInboxDirectory(nodeDir + "INBOX\\");
  b.setSimulatedOutcome(TransferResult::kCompleted);
  return b;
}

// Inside single quotes the shell takes everything literally except the quote itself. That one is
// written by closing the string, adding an escaped quote and opening it again: it's becomes
// 'it'\''s'.
std::string shellQuote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string transferScript(const SampleOptions& o) {
  std::string s = "#!/bin/sh\n";
  if (o.transferProgram.empty()) {
    s += "# Stand-in transfer program of the KIVO sample BBS. It transfers nothing\n";
    s += "# and writes no results file, so the door books nothing after it.\n";
    s += "exit 0\n";
  } else {
    s += "# Transfer program of the KIVO sample BBS. The door starts it with\n";
    s += "#   /C<config> /B<bps> /L<port> /S<bytes> /T<minutes> /<DLE>interfac.$$$ [/U@kivo.#$$]\n";
    // With exec the program takes the place of the shell, so the door gets its exit status
    // directly. The quoted "$@" hands on each argument unsplit, even with spaces in it.
    s += "exec " + shellQuote(o.transferProgram) + " \"$@\"\n";
  }
  return s;
}

// File areas: what FILES.RA holds and what lies in each directory.
struct SampleFileEntry {
  const char* name;
  std::size_t size;
  const char* description;
};
struct SampleArea {
  const char* name;
  // This path and hostPath are typed separately and must name the same directory; nothing checks
  // them against each other.
  const char* dosPath;   // as stored in FILES.RA
  const char* hostPath;  // relative to the root
  std::uint16_t security;
  // One byte for each of the sets A to D, with flag n in bit n - 1: A1 is 0x01 and A2 is 0x02 in
  // the first byte.
  std::array<std::uint8_t, 4> flags;
  std::vector<SampleFileEntry> files;
};

// One FILES.RA record: the area's name, directory, security and flags.
std::string fileAreaRecord(std::string_view name, std::string_view directory,
                           std::uint16_t security, const std::array<std::uint8_t, 4>& flags) {
  FileArea f;
  f.setName(name);
  f.setPath(directory);
  f.setSecurity(security);
  for (std::size_t i = 0; i < 4; ++i) f.setFlag(i, flags[i]);
  return recordBytes(f);
}

// The order here is the order of the records in FILES.RA, and the nameless entry takes a record as
// well. Each area also gets its files and a catalogue on disk, whether or not the sample caller
// may enter it.
std::vector<SampleArea> sampleAreas() {
  return {
      {"General Files",
       "C:\\FILES\\GENERAL\\",
       "FILES/GENERAL",
       0,
       {0, 0, 0, 0},
       {{"README.TXT", 600, "About this sample BBS"},
        {"GAME.ZIP", 2048, "[03] Space game: dodge the asteroids"},
        {"TOOLS.ARJ", 5000, "Handy tools for every sysop"}}},
      // Stored without its trailing backslash, as sysops sometimes do.
      {"Games and Fun",
       "C:\\FILES\\GAMES",
       "FILES/GAMES",
       0,
       {0, 0, 0, 0},
       {{"SPACE2.ZIP", 3000, "Space game, the sequel"},
        {"CHESS.ZIP", 1500, "Chess against the computer"}}},
      // Needs flag A1, which the sample caller has.
      {"Utilities",
       "C:\\FILES\\UTILS\\",
       "FILES/UTILS",
       50,
       {0x01, 0, 0, 0},
       {{"ZIPTOOL.ZIP", 4096, "[12] Archive tool"}, {"EDITOR.ZIP", 2500, "Small text editor"}}},
      // A record without a name holds no area: never listed, never searched.
      {"",
       "C:\\FILES\\HIDDEN\\",
       "FILES/HIDDEN",
       0,
       {0, 0, 0, 0},
       {{"SECRET.ZIP", 1000, "Nobody sees this"}}},
      {"Sysop Only",
       "C:\\FILES\\SYSOP\\",
       "FILES/SYSOP",
       500,
       {0, 0, 0, 0},
       {{"SYSOP.ZIP", 1200, "Sysop's kit"}}},
      // Needs A2 and B2; the sample caller has A2 but not B2.
      {"Members Area",
       "C:\\FILES\\MEMBERS\\",
       "FILES/MEMBERS",
       0,
       {0x02, 0x02, 0, 0},
       {{"MEMBERS.ZIP", 1800, "For members only"}}},
      {"Uploads",
       "C:\\FILES\\UPLOADS\\",
       "FILES/UPLOADS",
       0,
       {0, 0, 0, 0},
       {{"HELLO.TXT", 50, "Say hello"}}},
  };
}

std::string sampleContent(std::string_view name, std::size_t size) {
  std::string unit = "KIVO sample file " + std::string(name) + "\r\n";
  // Repeats the line and cuts the last copy to the exact size, so the bytes are the same on each
  // run. README.TXT has a line of 29 bytes: 21 copies make 609, cut to 600.
  std::string s;
  while (s.size() < size) s += unit;
  s.resize(size);
  return s;
}

std::string catalogueLine(std::string_view name, std::string_view description) {
  std::string line(name);
  // A DOS name has at most 12 characters, so descriptions start in one column with at least one
  // space before them. The test keeps resize from cutting a longer name.
  if (line.size() < 13) line.resize(13, ' ');
  return line + std::string(description) + "\r\n";
}

std::string limitsCtl() {
  // Word 1 is the level; words 8 and 9 are the files and kilobyte ratios
  // the door reads. The words between belong to RemoteAccess.
  return "; KIVO sample LIMITS.CTL: level, six RemoteAccess limits, files ratio, K ratio\r\n"
         "10 30 60 100 100 0 0 5 20\r\n"
         "20 60 60 200 200 0 0 1 1\r\n"
         "50 60 90 300 500 0 0 10 50\r\n"
         "100 60 90 500 1000 0 0 10 50\r\n"
         "500 120 180 9999 9999 0 0 0 0\r\n";
}

}  // namespace

// Gives the first problem found, or nullopt when the options will do. It has to run before
// buildSampleBbs, which indexes the hot keys and counts the nodes without further checks.
std::optional<std::string> sampleOptionsProblem(const SampleOptions& o) {
  if (o.nodes < 1 || o.nodes > kMaxSampleNodes) {
    return "the number of nodes must be 1 to " + std::to_string(kMaxSampleNodes);
  }
  if (o.hotKeys.size() != kHotKeyCount) return "the hot keys must be six characters";
  for (std::size_t i = 0; i < kHotKeyCount; ++i) {
    unsigned char c = static_cast<unsigned char>(o.hotKeys[i]);
    if (c < 32 || c > 126) return "a hot key must be a printable character or a space";
    if (c >= 'a' && c <= 'z') return "hot keys are stored in upper case";
    // find returns the first place of the character, so any other place means a repeat: in "AA"
    // the second A is at 1 but is found at 0. Spaces may repeat, since several functions can be
    // switched off.
    if (c != ' ' && o.hotKeys.find(static_cast<char>(c)) != i) return "a hot key is given twice";
  }
  return std::nullopt;
}

std::optional<SampleTerminal> parseSampleTerminal(std::string_view s) {
  std::string l(s);
  // Folds A to Z alone, independent of the locale, so "ANSI" and "Ansi" are both accepted.
  for (char& c : l) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (l == "ansi") return SampleTerminal::Ansi;
  if (l == "avatar") return SampleTerminal::Avatar;
  if (l == "none") return SampleTerminal::None;
  return std::nullopt;
}

// A letter picks the set and the digits after it add flags to that set: "A12B1" gives 0x03, 0x01,
// 0, 0. Commas and spaces do not end a set, so "A1,2" is A1 and A2. A digit before any letter is
// refused. Nullopt means bad input, while an empty string or "none" gives four zeros.
std::optional<std::array<std::uint8_t, 4>> parseSampleFlags(std::string_view s) {
  std::array<std::uint8_t, 4> flags{};
  if (s == "none" || s.empty()) return flags;
  int set = -1;
  for (char c : s) {
    if (c == ',' || c == ' ') continue;
    if (c >= 'a' && c <= 'd') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'D') {
      set = c - 'A';
    } else if (c >= '1' && c <= '8' && set >= 0) {
      flags[static_cast<std::size_t>(set)] |= static_cast<std::uint8_t>(1u << (c - '1'));
    } else {
      return std::nullopt;
    }
  }
  return flags;
}

std::string sampleEnvironment(const SampleOptions& o) {
  std::string e;
  e += "# Settings for the KIVO sample BBS in " + o.hostRoot + "\n";
  e += "# Source this file, then start the door in a node directory:\n";
  e += "#   . " + shellQuote(o.hostRoot + "/kivo.env") + " && cd \"$KIVO_NODE_DIR\" && kivo\n";
  e += "export KIVO_DRIVE_C=" + shellQuote(o.hostRoot) + "\n";
  e += "export KIVO_DRIVE=C\n";
  // The quoting matters here: unquoted, the shell would swallow the backslash.
  e += "export RA=" + shellQuote("C:\\RA") + "\n";
  // Without a value the line is left out, so whatever COMSPEC the user's shell already has stays
  // in force.
  if (!o.comspec.empty()) e += "export COMSPEC=" + shellQuote(o.comspec) + "\n";
  e += "export KIVO_NODE_DIR=" + shellQuote(o.hostRoot + "/RA/NODE1") + "\n";
  if (o.nodes > 1) {
    // Two nodes give just NODE2; four give NODE2 ... NODE4.
    e += "# Other nodes: " + o.hostRoot + "/RA/NODE2";
    if (o.nodes > 2) e += " ... " + o.hostRoot + "/RA/" + nodeName(o.nodes);
    e += "\n";
  }
  return e;
}

SampleTree buildSampleBbs(const SampleOptions& o) {
  assert(!sampleOptionsProblem(o) && "options checked by the caller");
  SampleTree tree;

  tree.files.push_back({"kivo.env", sampleEnvironment(o)});

  // RemoteAccess's own files.
  tree.files.push_back({"RA/CONFIG.RA", recordBytes(sampleRaConfig(o))});
  std::string userOn;
  for (int node = 1; node <= o.nodes; ++node) {
    UserOnRecord u;
    u.setName(callerOf(node).name);
    userOn += recordBytes(u);
  }
  tree.files.push_back({"RA/USERON.BBS", userOn});
  tree.files.push_back({"RA/LIMITS.CTL", limitsCtl()});

  std::string filesRa;
  if (o.areas) {
    for (const AreaSpec& area : *o.areas) {
      filesRa += fileAreaRecord(area.name, area.directory, area.security, area.flags);
      if (!area.linkTarget.empty()) tree.links.push_back({area.hostDirectory, area.linkTarget});
      tree.files.push_back({area.hostDirectory + "/FILES.BBS", "", false, true});
    }
    // Where the transfer program puts uploads when no area takes them.
    if (std::none_of(o.areas->begin(), o.areas->end(), [](const AreaSpec& a) { return a.upload; }))
      tree.emptyDirectories.push_back("FILES/UPLOADS");
  }
  for (const SampleArea& area : o.areas ? std::vector<SampleArea>() : sampleAreas()) {
    filesRa += fileAreaRecord(area.name, area.dosPath, area.security, area.flags);
    std::string catalogue;
    for (const SampleFileEntry& file : area.files) {
      catalogue += catalogueLine(file.name, file.description);
      tree.files.push_back(
          {std::string(area.hostPath) + "/" + file.name, sampleContent(file.name, file.size)});
    }
    tree.files.push_back({std::string(area.hostPath) + "/FILES.BBS", catalogue});
  }
  tree.files.push_back({"RA/FILES.RA", filesRa});

  // Text files.
  std::string hotKeys = o.hotKeys;
  std::string extension = defaultDoorConfig().defaultExtension().str();
  addTextFile(tree, "KIVOMENU", [&](Variant v) { return menuText(v, hotKeys); });
  addTextFile(tree, "KIVOHELP", [&](Variant v) { return helpText(v, hotKeys, extension); });
  addTextFile(tree, "KIVOSTAT", [&](Variant v) { return statisticsText(v); });
  addTextFile(tree, "RATIO", [&](Variant v) { return ratioText(v, false); });
  addTextFile(tree, "RATIOK", [&](Variant v) { return ratioText(v, true); });
  addTextFile(tree, "STARTCHT", [&](Variant v) {
    return noticeText(v, 10, "The sysop would like a word with you, ", 'W', ". Chat mode on.");
  });
  addTextFile(tree, "ENDCHT",
              [&](Variant v) { return noticeText(v, 10, "End of chat, back to KIVO.", 0, ""); });
  addTextFile(tree, "LOCKOUT", [&](Variant v) {
    return noticeText(v, 12, "You have been locked out of this BBS by the sysop. Goodbye, ", 'W',
                      ".");
  });

  tree.files.push_back({"RA/PROTOCOL/BIMODEM.COM", transferScript(o), true});
  tree.files.push_back({"RA/TEMPLATE/EXITINFO.BBS", recordBytes(templateExitInfo(o))});
  tree.files.push_back({"RA/TEMPLATE/DORINFO1.DEF", templateDorInfo()});

  // One directory per node, each with its own transfer configuration.
  for (int node = 1; node <= o.nodes; ++node) {
    std::string dir = "RA/" + nodeName(node) + "/";
    // A node's caller and door settings are the sysop's once written: a
    // run that adds nodes keeps them.
    tree.files.push_back({dir + "EXITINFO.BBS", recordBytes(sampleExitInfo(o, node)), false, true});
    tree.files.push_back({dir + "DORINFO1.DEF", dorInfo(o, node)});
    tree.files.push_back({dir + "KIVO.CFG", recordBytes(sampleDoorConfig(o, node)), false, true});
    tree.files.push_back({dir + "BIMODEM.CFG", recordBytes(sampleTransferConfig(o, node))});
    tree.emptyDirectories.push_back(dir + "INBOX");
  }
  return tree;
}

}  // namespace kivo
