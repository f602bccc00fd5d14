/*
 * Builds sample BBS trees from SampleOptions and reads the generated files back as a door would,
 * to check that the options, the binary records and the text files agree. buildSampleBbs returns
 * the files with their bytes; filesOf indexes them by path, and recordOf decodes one fixed-size
 * record out of a file's bytes. Text files, the transfer script and the environment are compared
 * as strings. The option parsers and the check for bad options are tested on their own, without a
 * tree. Each test builds what it needs, so none depends on another having run.
 */
#include "mkbbs/sample_bbs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "records/door_config.h"
#include "records/ra_records.h"
#include "records/transfer_records.h"

namespace kivo {
namespace {

using Flags = std::array<std::uint8_t, 4>;

// Copies the files, so the map stays valid after a temporary tree is gone, as in
// filesOf(buildSampleBbs(o)). Looking up a missing path with [] adds an empty SampleFile instead
// of failing; the checks on its bytes then have to catch it.
std::map<std::string, SampleFile> filesOf(const SampleTree& tree) {
  std::map<std::string, SampleFile> m;
  for (const SampleFile& f : tree.files) m[f.path] = f;
  return m;
}

// Decodes record number index, counted from 0, of a file that holds records of type R back to
// back. The start, index * R::kSize, must not lie past the end of bytes, as subspan does not check
// it. When decoding fails the test is marked failed, but a default record is returned so that the
// remaining checks still run.
template <class R>
R recordOf(const std::string& bytes, std::size_t index = 0) {
  // The span is only a view and runs to the end of the file, so with index 0 of a longer file
  // fromBytes is given more than one record.
  std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    bytes.size());
  std::optional<R> r = R::fromBytes(all.subspan(index * R::kSize));
  EXPECT_TRUE(r.has_value());
  return r.value_or(R{});
}

TEST(SampleFlags, ParsesSetLettersAndFlagNumbers) {
  struct Case {
    const char* text;
    std::optional<Flags> flags;
  };
  // Digits after a letter are single flag numbers, not a decimal number: A18 is A1 and A8, 0x01 +
  // 0x80 = 0x81. The byte follows the letter and not the order of writing, so "D8 C1" fills byte 3
  // and then byte 2.
  const Case cases[] = {
      {"", Flags{0, 0, 0, 0}},
      {"none", Flags{0, 0, 0, 0}},
      {"A1", Flags{0x01, 0, 0, 0}},
      {"A12B1", Flags{0x03, 0x01, 0, 0}},
      {"a1,a2,b1", Flags{0x03, 0x01, 0, 0}},
      {"D8 C1", Flags{0, 0, 0x01, 0x80}},
      {"A18", Flags{0x81, 0, 0, 0}},
      // Refused
      {"1", std::nullopt},
      {"A9", std::nullopt},
      {"A0", std::nullopt},
      {"E1", std::nullopt},
      {"A1x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSampleFlags(c.text), c.flags);
  }
}

// The names are given in different letter cases on purpose: case does not matter, and an unknown
// name gives nullopt, not a default.
TEST(SampleTerminal, ParsesTheThreeNames) {
  EXPECT_EQ(parseSampleTerminal("ANSI"), SampleTerminal::Ansi);
  EXPECT_EQ(parseSampleTerminal("avatar"), SampleTerminal::Avatar);
  EXPECT_EQ(parseSampleTerminal("None"), SampleTerminal::None);
  EXPECT_EQ(parseSampleTerminal("vt100"), std::nullopt);
}

TEST(SampleOptions, ProblemsAreFound) {
  struct Case {
    const char* what;
    int nodes;
    std::string hotKeys;
    bool ok;
  };
  // The limits are 1 to 99 nodes and exactly six key slots. A blank is an unused slot and may
  // occur more than once, while a real key may not.
  const Case cases[] = {
      {"defaults", 1, "123456", true},
      {"blank slots", 1, "1 3  6", true},
      {"all blank", 1, "      ", true},
      {"99 nodes", 99, "123456", true},
      // Refused
      {"no nodes", 0, "123456", false},
      {"100 nodes", 100, "123456", false},
      {"five keys", 1, "12345", false},
      {"lower-case key", 1, "12345q", false},
      {"key twice", 1, "123451", false},
      {"control byte", 1, std::string("12345\x1B"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SampleOptions o;
    o.nodes = c.nodes;
    o.hotKeys = c.hotKeys;
    // sampleOptionsProblem returns a problem or nothing, so an empty result means the options are
    // good; hence the negation.
    EXPECT_EQ(!sampleOptionsProblem(o).has_value(), c.ok);
  }
}

// The menu shows a "[K]" for exactly the hot keys kivo.cfg holds, in every
// variant, and the help file explains the same keys.
TEST(SampleBbs, MenuShowsExactlyTheConfiguredHotKeys) {
  SampleOptions o;
  // Six slots, of which the second, fourth and fifth are blank; the screens must show B, F and Q
  // and no bracket pair for the blanks.
  o.hotKeys = "B F  Q";
  std::map<std::string, SampleFile> files = filesOf(buildSampleBbs(o));
  DoorConfig cfg = recordOf<DoorConfig>(files["RA/NODE1/KIVO.CFG"].bytes);
  EXPECT_EQ(cfg.hotKeys(), "B F  Q");
  for (const char* name :
       {"RA/TEXTFILES/KIVOMENU.ANS", "RA/TEXTFILES/KIVOMENU.AVT", "RA/TEXTFILES/KIVOMENU.ASC",
        "RA/TEXTFILES/KIVOHELP.ANS", "RA/TEXTFILES/KIVOHELP.ASC"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(files.count(name));
    const std::string& text = files[name].bytes;
    // The keys sit between bracket characters, possibly with colour codes between.
    std::string plain;
    // Reduces the screen to its visible characters, so that a key coloured apart from its brackets
    // still reads as "[B]". Each branch leaves i on the last byte of its code, and the loop's own
    // ++i steps past it. An ANSI sequence is skipped up to its final 'm' or 'J'.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\x1B') {
        while (i < text.size() && text[i] != 'm' && text[i] != 'J') ++i;
      } else if (text[i] == '\x19' && i + 2 < text.size()) {
        // The code is three bytes: ^Y, the character, the count. ^Y, '-', 5 gives "-----". The
        // count goes through unsigned char because a plain char may be signed, and a count above
        // 127 would then turn into a huge length.
        plain.append(static_cast<unsigned char>(text[i + 2]), text[i + 1]);  // AVATAR repeat
        i += 2;
      } else if (text[i] == '\x16') {
        i += 2;  // AVATAR colour: ^V ^A attribute
      } else if (text[i] == '\x06' || text[i] == '\x0B') {
        ++i;  // ^F / ^K code
      } else {
        plain += text[i];
      }
    }
    std::string shown;
    // Takes the character of each "[x]", where the closing bracket must come exactly two places
    // on. Longer bracketed text such as "[Enter]" is therefore not taken for a key.
    for (std::size_t p = plain.find('['); p != std::string::npos; p = plain.find('[', p + 1)) {
      if (p + 2 < plain.size() && plain[p + 2] == ']') shown += plain[p + 1];
    }
    // Sorting makes the order on the screen irrelevant. Repeats are kept, so a key shown twice
    // would give "BBFQ" and fail.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, "BFQ");
  }
}

TEST(SampleBbs, CallerFollowsTheOptions) {
  struct Case {
    SampleTerminal terminal;
    bool ansi, avatar;
  };
  const Case cases[] = {{SampleTerminal::Ansi, true, false},
                        {SampleTerminal::Avatar, false, true},
                        {SampleTerminal::None, false, false}};
  for (const Case& c : cases) {
    SampleOptions o;
    o.terminal = c.terminal;
    o.speed = 2400;
    o.minutes = 45;
    o.security = 20;
    // A1 and A3 (0x01 + 0x04) in the first byte and D8 in the last, so swapped or reversed flag
    // bytes would be noticed.
    o.flags = {0x05, 0, 0, 0x80};
    std::map<std::string, SampleFile> files = filesOf(buildSampleBbs(o));
    ExitInfo e = recordOf<ExitInfo>(files["RA/NODE1/EXITINFO.BBS"].bytes);
    EXPECT_EQ(e.hasAnsi(), c.ansi);
    EXPECT_EQ(e.hasAvatar(), c.avatar);
    EXPECT_TRUE(e.wantsClearScreen());
    EXPECT_EQ(e.baudRate(), 2400);
    EXPECT_EQ(e.timeLeft(), 45);
    EXPECT_EQ(e.securityLevel(), 20);
    EXPECT_EQ(e.flagBytes(), (Flags{0x05, 0, 0, 0x80}));
    EXPECT_EQ(e.screenLength(), 24);
    // A speed other than 0 means a caller on a port. The line ends on both sides make sure that
    // COM1 is a whole line and not part of another.
    EXPECT_NE(files["RA/NODE1/DORINFO1.DEF"].bytes.find("\r\nCOM1\r\n"), std::string::npos);
  }
}

TEST(SampleBbs, LocalCallUsesComZero) {
  std::map<std::string, SampleFile> files = filesOf(buildSampleBbs(SampleOptions{}));
  const std::string& dorInfo = files["RA/NODE1/DORINFO1.DEF"].bytes;
  // Line 4 is the port.
  std::size_t pos = 0;
  for (int line = 1; line < 4; ++line) pos = dorInfo.find("\r\n", pos) + 2;
  EXPECT_EQ(dorInfo.substr(pos, 6), "COM0\r\n");
  EXPECT_EQ(recordOf<ExitInfo>(files["RA/NODE1/EXITINFO.BBS"].bytes).baudRate(), 0);
}

// The sample caller (security 100, flags A1 A2 B1) may use exactly the open
// areas, the one whose flag he has, and not the empty-name record, the
// higher-security area or the one that needs B2.
TEST(SampleBbs, FileAreasExerciseTheAccessRule) {
  SampleOptions o;
  std::map<std::string, SampleFile> files = filesOf(buildSampleBbs(o));
  const std::string& filesRa = files["RA/FILES.RA"].bytes;
  // A remainder would mean a cut or padded record, and the record count below would be wrong.
  ASSERT_EQ(filesRa.size() % FileArea::kSize, 0u);
  std::vector<std::string> allowed;
  bool sawEmptyName = false, sawNoBackslash = false, sawHigherSecurity = false,
       sawFlagRefusal = false;
  for (std::size_t i = 0; i < filesRa.size() / FileArea::kSize; ++i) {
    FileArea a = recordOf<FileArea>(filesRa, i);
    bool flagsOk = a.flagsAllow(o.flags);
    if (a.name().empty()) sawEmptyName = true;
    // The path is tested for being empty first, since back() on an empty view is undefined.
    if (!a.path().empty() && a.path().view().back() != '\\') sawNoBackslash = true;
    if (a.security() > o.security) sawHigherSecurity = true;
    // Counts only areas whose security the caller does reach, so that the flags alone are the
    // reason for the refusal.
    if (!flagsOk && a.security() <= o.security) sawFlagRefusal = true;
    if (!a.name().empty() && a.security() <= o.security && flagsOk)
      allowed.push_back(a.name().str());
  }
  // These four prove that the sample really holds the awkward records. Without them the list of
  // allowed areas could be right merely because there was nothing to refuse.
  EXPECT_TRUE(sawEmptyName);
  EXPECT_TRUE(sawNoBackslash);
  EXPECT_TRUE(sawHigherSecurity);
  EXPECT_TRUE(sawFlagRefusal);
  EXPECT_EQ(allowed,
            (std::vector<std::string>{"General Files", "Games and Fun", "Utilities", "Uploads"}));
}

// Every node has its own transfer configuration and path list, and its own
// caller, who is on that node's line in USERON.BBS.
TEST(SampleBbs, EachNodeHasItsOwnTransferConfiguration) {
  SampleOptions o;
  o.nodes = 3;
  std::map<std::string, SampleFile> files = filesOf(buildSampleBbs(o));
  const std::string& userOn = files["RA/USERON.BBS"].bytes;
  // One record for each node. Record node - 1 belongs to that node, which the name comparison in
  // the loop checks against the node's own EXITINFO.BBS.
  ASSERT_EQ(userOn.size(), 3 * UserOnRecord::kSize);
  std::vector<std::string> pathLists;
  for (int node = 1; node <= 3; ++node) {
    std::string dir = "RA/NODE" + std::to_string(node) + "/";
    SCOPED_TRACE(dir);
    DoorConfig cfg = recordOf<DoorConfig>(files[dir + "KIVO.CFG"].bytes);
    EXPECT_EQ(cfg.bimodemConfigFile(), "C:\\RA\\NODE" + std::to_string(node) + "\\BIMODEM.CFG");
    BimodemConfig bim = recordOf<BimodemConfig>(files[dir + "BIMODEM.CFG"].bytes);
    pathLists.push_back(bim.pathListFile().str());
    EXPECT_TRUE(bim.hasTransferFields());
    EXPECT_EQ(bim.transferMode(), TransferMode::Simulated);
    EXPECT_EQ(bim.minimumFreeKb(), 50u * 1024);  // uploads leave 50 MB free
    ExitInfo e = recordOf<ExitInfo>(files[dir + "EXITINFO.BBS"].bytes);
    EXPECT_EQ(recordOf<UserOnRecord>(userOn, static_cast<std::size_t>(node - 1)).name(),
              e.userName());
  }
  // std::unique drops only neighbouring equals, so the list is sorted first. An unchanged end
  // means no two nodes share a path list.
  std::sort(pathLists.begin(), pathLists.end());
  EXPECT_EQ(std::unique(pathLists.begin(), pathLists.end()), pathLists.end());
}

TEST(SampleBbs, TransferScriptIsAStandInUntilAProgramIsGiven) {
  SampleOptions o;
  std::map<std::string, SampleFile> files = filesOf(buildSampleBbs(o));
  const SampleFile& standIn = files["RA/PROTOCOL/BIMODEM.COM"];
  EXPECT_TRUE(standIn.executable);
  EXPECT_EQ(standIn.bytes.rfind("#!/bin/sh\n", 0), 0u);
  // Without a program the script must start nothing, so the word exec may not occur in it, not
  // even in a comment.
  EXPECT_EQ(standIn.bytes.find("exec"), std::string::npos);

  // The apostrophe tests the shell quoting: the single quotes are closed, an escaped quote is
  // added and they are opened again, so it's becomes 'it'\''s'. "$@" hands the script's arguments
  // on without splitting them again.
  o.transferProgram = "/opt/it's/kivo-transfer";
  files = filesOf(buildSampleBbs(o));
  EXPECT_NE(
      files["RA/PROTOCOL/BIMODEM.COM"].bytes.find("exec '/opt/it'\\''s/kivo-transfer' \"$@\""),
      std::string::npos);
}

// Two kinds of path are mixed here: RA is a DOS path for the door, the others are host paths. With
// C: at /srv/bbs, C:\RA and node 1 come together as /srv/bbs/RA/NODE1. The single quotes keep the
// shell from treating the backslash specially.
TEST(SampleBbs, EnvironmentMapsDriveCToTheRoot) {
  SampleOptions o;
  o.hostRoot = "/srv/bbs";
  o.comspec = "/usr/bin/kivo-comspec";
  std::string env = sampleEnvironment(o);
  EXPECT_NE(env.find("export KIVO_DRIVE_C='/srv/bbs'\n"), std::string::npos);
  EXPECT_NE(env.find("export RA='C:\\RA'\n"), std::string::npos);
  EXPECT_NE(env.find("export COMSPEC='/usr/bin/kivo-comspec'\n"), std::string::npos);
  EXPECT_NE(env.find("export KIVO_NODE_DIR='/srv/bbs/RA/NODE1'\n"), std::string::npos);
}

// Text files hold only CP437 bytes, end their lines in CR LF, and keep
// every line inside 80 columns (the longest plain line is measured).
TEST(SampleBbs, TextFilesFitTheScreen) {
  std::map<std::string, SampleFile> files = filesOf(buildSampleBbs(SampleOptions{}));
  for (const auto& [path, file] : files) {
    if (path.rfind("RA/TEXTFILES/", 0) != 0 || path.size() < 4 ||
        path.substr(path.size() - 4) != ".ASC")
      continue;
    SCOPED_TRACE(path);
    std::size_t start = 0;
    for (std::size_t end = file.bytes.find("\r\n"); end != std::string::npos;
         end = file.bytes.find("\r\n", start)) {
      std::string line = file.bytes.substr(start, end - start);
      // The line was cut at CR LF, so an LF still inside it is one that lacks its CR.
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_EQ(line.find('\x1B'), std::string::npos);  // no ANSI in the plain variant
      // The longest line accepted is 79 characters.
      EXPECT_LT(line.size(), 80u) << line;
      start = end + 2;
    }
  }
}

}  // namespace
}  // namespace kivo
