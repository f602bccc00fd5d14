// DoorConfig: the door's settings, the whole of kivo.cfg (one 494-byte record).
//
// The class is the record itself (a Record<494>), so `bytes` is the file's
// first 494 bytes. Shared by the door (which only reads it) and the
// configuration editor (which reads, edits and writes it), so this file
// depends on nothing but the record code. The record is kept as its exact bytes: every accessor
// reads or writes its field at its offset, and bytes no accessor touches
// (the spare byte, the characters after a string's length) go back to the
// file exactly as they came.
//
// Layout (offset, size, field):
//     0  79  bimodemCommand        String[78]
//    79  79  bimodemConfigFile     String[78]
//   158  79  menuFile              String[78]
//   237  79  helpFile              String[78]
//   316  79  statisticsFile        String[78]
//   395  77  logFile               String[76]
//   472   1  sendAutoStart         boolean
//   473   1  (spare)
//   474   2  primaryColour         u16 (the door uses the low byte)
//   476   2  secondaryColour       u16 (the door uses the low byte)
//   478   1  useDownloadCounters   boolean
//   479   2  counterFormat         u16, 1..12
//   481   1  useRatios             boolean
//   482   5  defaultExtension      String[4]
//   487   1  hangUpAfterTransfer   boolean
//   488   6  hotKeys               6 bytes, one per menu function
//
// Booleans read as true for any non-zero byte and are written as 1 or 0.
// Nothing here validates a value: the door uses what it finds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/pstring.h"
#include "platform/record.h"

namespace kivo {

// The six menu functions, in the order of their hot keys in the record.
enum class MenuFunction : std::uint8_t {
  StartBimodem = 0,
  EnterFileNames = 1,
  ShowHelpFile = 2,
  ShowStatisticsFile = 3,
  ShowFileAreas = 4,
  ReturnToBbs = 5,
};
inline constexpr std::size_t kHotKeyCount = 6;

class DoorConfig : public Record<494> {
 public:
  // Field offsets and string capacities (characters, without the length byte).
  static constexpr std::size_t kBimodemCommandOffset = 0;
  static constexpr std::size_t kBimodemConfigFileOffset = 79;
  static constexpr std::size_t kMenuFileOffset = 158;
  static constexpr std::size_t kHelpFileOffset = 237;
  static constexpr std::size_t kStatisticsFileOffset = 316;
  static constexpr std::size_t kPathLength = 78;
  static constexpr std::size_t kLogFileOffset = 395;
  static constexpr std::size_t kLogFileLength = 76;
  static constexpr std::size_t kSendAutoStartOffset = 472;
  static constexpr std::size_t kSpareOffset = 473;
  static constexpr std::size_t kPrimaryColourOffset = 474;
  static constexpr std::size_t kSecondaryColourOffset = 476;
  static constexpr std::size_t kUseDownloadCountersOffset = 478;
  static constexpr std::size_t kCounterFormatOffset = 479;
  static constexpr std::size_t kUseRatiosOffset = 481;
  static constexpr std::size_t kDefaultExtensionOffset = 482;
  static constexpr std::size_t kDefaultExtensionLength = 4;
  static constexpr std::size_t kHangUpAfterTransferOffset = 487;
  static constexpr std::size_t kHotKeysOffset = 488;

  // The first 494 bytes of `data` (a longer file is fine); nullopt when
  // there are fewer.
  static std::optional<DoorConfig> fromBytes(std::span<const std::uint8_t> data);

  PString bimodemCommand() const { return str(kBimodemCommandOffset, kPathLength); }
  void setBimodemCommand(std::string_view s) { setStr(kBimodemCommandOffset, kPathLength, s); }
  // The Bimodem program file: bimodemCommand up to its first space.
  PString bimodemProgram() const;

  PString bimodemConfigFile() const { return str(kBimodemConfigFileOffset, kPathLength); }
  void setBimodemConfigFile(std::string_view s) {
    setStr(kBimodemConfigFileOffset, kPathLength, s);
  }

  PString menuFile() const { return str(kMenuFileOffset, kPathLength); }
  void setMenuFile(std::string_view s) { setStr(kMenuFileOffset, kPathLength, s); }

  PString helpFile() const { return str(kHelpFileOffset, kPathLength); }
  void setHelpFile(std::string_view s) { setStr(kHelpFileOffset, kPathLength, s); }

  PString statisticsFile() const { return str(kStatisticsFileOffset, kPathLength); }
  void setStatisticsFile(std::string_view s) { setStr(kStatisticsFileOffset, kPathLength, s); }

  PString logFile() const { return str(kLogFileOffset, kLogFileLength); }
  void setLogFile(std::string_view s) { setStr(kLogFileOffset, kLogFileLength, s); }

  bool sendAutoStart() const { return u8(kSendAutoStartOffset) != 0; }
  void setSendAutoStart(bool v) { setU8(kSendAutoStartOffset, v ? 1 : 0); }

  std::uint16_t primaryColour() const { return u16(kPrimaryColourOffset); }
  void setPrimaryColour(std::uint16_t v) { setU16(kPrimaryColourOffset, v); }

  std::uint16_t secondaryColour() const { return u16(kSecondaryColourOffset); }
  void setSecondaryColour(std::uint16_t v) { setU16(kSecondaryColourOffset, v); }

  bool useDownloadCounters() const { return u8(kUseDownloadCountersOffset) != 0; }
  void setUseDownloadCounters(bool v) { setU8(kUseDownloadCountersOffset, v ? 1 : 0); }

  std::uint16_t counterFormat() const { return u16(kCounterFormatOffset); }
  void setCounterFormat(std::uint16_t v) { setU16(kCounterFormatOffset, v); }

  bool useRatios() const { return u8(kUseRatiosOffset) != 0; }
  void setUseRatios(bool v) { setU8(kUseRatiosOffset, v ? 1 : 0); }

  PString defaultExtension() const { return str(kDefaultExtensionOffset, kDefaultExtensionLength); }
  void setDefaultExtension(std::string_view s) {
    setStr(kDefaultExtensionOffset, kDefaultExtensionLength, s);
  }

  bool hangUpAfterTransfer() const { return u8(kHangUpAfterTransferOffset) != 0; }
  void setHangUpAfterTransfer(bool v) { setU8(kHangUpAfterTransferOffset, v ? 1 : 0); }

  // The hot key of one menu function; a space means the function has none.
  char hotKey(MenuFunction f) const {
    return static_cast<char>(u8(kHotKeysOffset + static_cast<std::size_t>(f)));
  }
  void setHotKey(MenuFunction f, char c) {
    setU8(kHotKeysOffset + static_cast<std::size_t>(f), static_cast<std::uint8_t>(c));
  }
  // All six hot keys in record order.
  std::string_view hotKeys() const { return chars(kHotKeysOffset, kHotKeyCount); }
};

// The record a fresh installation starts from (the editor offers it when
// kivo.cfg cannot be opened). Bytes that belong to no field are zero.
DoorConfig defaultDoorConfig();

// The sixteen PC text-mode colour names, indexed by colour number, in the
// order the editor's pick list shows them.
inline constexpr std::array<std::string_view, 16> kColourNames = {
    "Black",     "Blue",          "Green",     "Cyan",       "Red",         "Magenta",
    "Brown",     "Light Grey",    "Dark Grey", "Light Blue", "Light Green", "Light Cyan",
    "Light Red", "Light Magenta", "Yellow",    "White",
};

// The twelve download counter formats; counterFormat n is entry n - 1.
inline constexpr std::array<std::string_view, 12> kCounterFormatNames = {
    "[00]", "[000]", "[0000]", "<00>", "<000>", "<0000>",
    "(00)", "(000)", "(0000)", "{00}", "{000}", "{0000}",
};

// The name of counterFormat n (1..12); an empty view outside that range.
std::string_view counterFormatName(std::uint16_t format);
// The name of colour n (0..15); an empty view outside that range.
std::string_view colourName(std::uint16_t colour);

}  // namespace kivo
