// The transfer program's records as the door sees them: the first record of
// Bimodem's configuration file (BimodemConfig), one file area of FILES.RA
// (FileArea) and one result of interfac.$$$ (TransferResult).
//
// Each class is the record itself, a Record<N> of the exact size, with named
// accessors at the offsets below; bytes no accessor touches are carried as
// they are. Character fields without a length byte (the path list name, a
// result's file name and description) are read raw; their setters pad the
// rest of the field (NUL for names, spaces for the description).
//
// BimodemConfig, 545 bytes. The door reads only the path list name; the
// fields from offset 121 on are kivo-transfer's own settings, kept in the
// part of the record the door never interprets:
//      0  41  (not interpreted)
//     41  80  pathListFile       characters, no length byte; ends at the
//                                first NUL, surrounding spaces ignored
//    121   4  transferSignature  "KIVO" when the fields below are set
//    125   1  transferMode       0 = over the line, 1 = simulated
//    126   2  simulatedRate      u16, characters per second
//    128  80  uploadDirectory    String[79], where received files go
//    208  80  inboxDirectory     String[79], files the simulated caller sends
//    288   1  simulatedOutcome   ' ' (or 0) completed, 'A' aborted,
//                                'D' duplicate, 'V' only verified
//    289 100  sendCommand        String[99], the ZMODEM sender: program and
//                                options (empty: "sz")
//    389 100  receiveCommand     String[99], the ZMODEM receiver (empty: "rz")
//    489   4  minimumFreeKb      u32, kilobytes an upload must leave free
//                                on the upload directory's file system
//                                (0: no check)
//    493   1  linuxFileBase      1: the areas are a Linux file base (long
//                                file names taken whole, matched without
//                                regard to case, kept on upload); 0: DOS
//                                8.3 names. The door reads it too.
//    494  51  (not interpreted)
//
// FileArea, 126 bytes (record n of FILES.RA at 126 * (n - 1)):
//      0  32  name               String[31]; empty: the record holds no area
//     32  41  path               String[40], the download directory
//     73  41  (not used)
//    114   2  security           u16, lowest level that may download
//    116   4  flags              download flags the caller must have (A..D)
//    120   6  (not used)
//
// TransferResult, 236 bytes (records back to back in interfac.$$$):
//      0   1  day                  8   1  direction    'S' sent, 'R' received
//      1   1  month                9  79  fileName     full path, NUL padded
//      2   3  (not used)          88   1  status       ' ', 'D' or 'A'
//      5   1  second              89  80  description  space padded
//      6   1  minute             169   2  rate         i16, cps x 10; 0 = verified
//      7   1  hour               171  65  (not used)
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

// How kivo-transfer runs (BimodemConfig transferMode).
enum class TransferMode : std::uint8_t {
  Line = 0,       // a real ZMODEM transfer over the caller's line (lrzsz)
  Simulated = 1,  // no line traffic: sends count at simulatedRate, uploads come from the inbox
};

// The minimumFreeKb kivo-mkbbs writes: room for the door's catalogue
// rewrites and records however many uploads arrive.
inline constexpr std::uint32_t kDefaultMinimumFreeKb = 50 * 1024;

class BimodemConfig : public Record<545> {
 public:
  static constexpr std::size_t kPathListFile = 41;
  static constexpr std::size_t kPathListLength = 80;
  static constexpr std::size_t kTransferSignature = 121;
  static constexpr std::string_view kSignature = "KIVO";
  static constexpr std::size_t kTransferMode = 125;
  static constexpr std::size_t kSimulatedRate = 126;
  static constexpr std::size_t kUploadDirectory = 128;
  static constexpr std::size_t kInboxDirectory = 208;
  static constexpr std::size_t kDirectoryLength = 79;
  static constexpr std::size_t kSimulatedOutcome = 288;
  static constexpr std::size_t kSendCommand = 289;
  static constexpr std::size_t kReceiveCommand = 389;
  static constexpr std::size_t kMinimumFreeKb = 489;
  static constexpr std::size_t kCommandLength = 99;
  static constexpr std::size_t kLinuxFileBase = 493;

  static std::optional<BimodemConfig> fromBytes(std::span<const std::uint8_t> data);

  // The path list file's name: up to the first NUL, spaces stripped at both ends.
  PString pathListFile() const;
  // The 80 characters as stored.
  std::string_view pathListField() const { return chars(kPathListFile, kPathListLength); }
  // Stores up to 80 characters and fills the rest of the field with NUL.
  void setPathListFile(std::string_view name);

  // True when offset 121 holds the signature, i.e. our own fields are set.
  bool hasTransferFields() const {
    return chars(kTransferSignature, kSignature.size()) == kSignature;
  }
  void setTransferSignature();

  TransferMode transferMode() const { return static_cast<TransferMode>(u8(kTransferMode)); }
  std::uint8_t transferModeByte() const { return u8(kTransferMode); }
  void setTransferMode(TransferMode m) { setU8(kTransferMode, static_cast<std::uint8_t>(m)); }

  std::uint16_t simulatedRate() const { return u16(kSimulatedRate); }
  void setSimulatedRate(std::uint16_t cps) { setU16(kSimulatedRate, cps); }

  PString uploadDirectory() const { return str(kUploadDirectory, kDirectoryLength); }
  void setUploadDirectory(std::string_view s) { setStr(kUploadDirectory, kDirectoryLength, s); }

  PString inboxDirectory() const { return str(kInboxDirectory, kDirectoryLength); }
  void setInboxDirectory(std::string_view s) { setStr(kInboxDirectory, kDirectoryLength, s); }

  char simulatedOutcome() const { return static_cast<char>(u8(kSimulatedOutcome)); }
  void setSimulatedOutcome(char c) { setU8(kSimulatedOutcome, static_cast<std::uint8_t>(c)); }

  PString sendCommand() const { return str(kSendCommand, kCommandLength); }
  void setSendCommand(std::string_view s) { setStr(kSendCommand, kCommandLength, s); }

  PString receiveCommand() const { return str(kReceiveCommand, kCommandLength); }
  void setReceiveCommand(std::string_view s) { setStr(kReceiveCommand, kCommandLength, s); }

  std::uint32_t minimumFreeKb() const { return u32(kMinimumFreeKb); }
  void setMinimumFreeKb(std::uint32_t kb) { setU32(kMinimumFreeKb, kb); }

  // Only with our fields set: another program's byte 493 means nothing here.
  bool linuxFileBase() const { return hasTransferFields() && u8(kLinuxFileBase) == 1; }
  void setLinuxFileBase(bool on) { setU8(kLinuxFileBase, on ? 1 : 0); }
};

class FileArea : public Record<126> {
 public:
  static constexpr std::size_t kName = 0;
  static constexpr std::size_t kNameLength = 31;
  static constexpr std::size_t kPath = 32;
  static constexpr std::size_t kPathLength = 40;
  static constexpr std::size_t kSecurity = 114;
  static constexpr std::size_t kFlags = 116;

  static std::optional<FileArea> fromBytes(std::span<const std::uint8_t> data);

  PString name() const { return str(kName, kNameLength); }
  void setName(std::string_view s) { setStr(kName, kNameLength, s); }

  PString path() const { return str(kPath, kPathLength); }
  void setPath(std::string_view s) { setStr(kPath, kPathLength, s); }

  std::uint16_t security() const { return u16(kSecurity); }
  void setSecurity(std::uint16_t v) { setU16(kSecurity, v); }

  // Flag byte 0 (A) to 3 (D); a set bit is a flag the caller must have.
  std::uint8_t flag(std::size_t set) const;
  void setFlag(std::size_t set, std::uint8_t v);
  std::array<std::uint8_t, 4> flagBytes() const;

  // The flag part of the access rule: every bit set in the area's flag
  // bytes is also set in the caller's (A..D, same order and bits).
  bool flagsAllow(const std::array<std::uint8_t, 4>& callerFlags) const;
};

class TransferResult : public Record<236> {
 public:
  static constexpr char kSent = 'S';
  static constexpr char kReceived = 'R';
  static constexpr char kCompleted = ' ';
  static constexpr char kProblem = 'D';  // problems with the upload, or a duplicate
  static constexpr char kAborted = 'A';

  static constexpr std::size_t kDay = 0;
  static constexpr std::size_t kMonth = 1;
  static constexpr std::size_t kSecond = 5;
  static constexpr std::size_t kMinute = 6;
  static constexpr std::size_t kHour = 7;
  static constexpr std::size_t kDirection = 8;
  static constexpr std::size_t kFileName = 9;
  static constexpr std::size_t kFileNameLength = 79;
  static constexpr std::size_t kStatus = 88;
  static constexpr std::size_t kDescription = 89;
  static constexpr std::size_t kDescriptionLength = 80;
  static constexpr std::size_t kRate = 169;

  static std::optional<TransferResult> fromBytes(std::span<const std::uint8_t> data);

  std::uint8_t day() const { return u8(kDay); }
  void setDay(std::uint8_t v) { setU8(kDay, v); }
  std::uint8_t month() const { return u8(kMonth); }
  void setMonth(std::uint8_t v) { setU8(kMonth, v); }
  std::uint8_t second() const { return u8(kSecond); }
  void setSecond(std::uint8_t v) { setU8(kSecond, v); }
  std::uint8_t minute() const { return u8(kMinute); }
  void setMinute(std::uint8_t v) { setU8(kMinute, v); }
  std::uint8_t hour() const { return u8(kHour); }
  void setHour(std::uint8_t v) { setU8(kHour, v); }
  // The date and time fields from local wall seconds since 1970.
  void stamp(std::int64_t wallSeconds);

  char direction() const { return static_cast<char>(u8(kDirection)); }
  void setDirection(char c) { setU8(kDirection, static_cast<std::uint8_t>(c)); }

  // The 79 characters as stored (NUL padded by the writer).
  std::string_view fileName() const { return chars(kFileName, kFileNameLength); }
  // Stores up to 79 characters and fills the rest with NUL.
  void setFileName(std::string_view s);

  char status() const { return static_cast<char>(u8(kStatus)); }
  void setStatus(char c) { setU8(kStatus, static_cast<std::uint8_t>(c)); }

  // The 80 characters as stored.
  std::string_view description() const { return chars(kDescription, kDescriptionLength); }
  // Stores up to 80 characters and fills the rest with spaces, so an empty
  // description reads as "none given".
  void setDescription(std::string_view s);

  std::int16_t rate() const { return i16(kRate); }
  void setRate(std::int16_t v) { setU16(kRate, static_cast<std::uint16_t>(v)); }
};

}  // namespace kivo
