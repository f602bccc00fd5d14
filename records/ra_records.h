// The RemoteAccess records the door reads and writes: EXITINFO.BBS
// (ExitInfo), CONFIG.RA (RaConfig) and one line of USERON.BBS (UserOnRecord).
//
// Each class is the record itself, a Record<N> of the file's exact size, with
// named accessors at the offsets below. Only these fields are interpreted;
// every other byte is carried untouched, so EXITINFO.BBS goes back to the BBS
// byte for byte as read apart from the fields the door changes. Numbers are
// little-endian; String[n] is a length byte and n characters.
//
// A few text fields are known only by their start (their capacity is
// RemoteAccess's business). They are read as strings whose capacity reaches
// up to the next field we know, so a damaged length byte never reads into
// that field: ExitInfo firstCallDate (String[33]) and textCode6Date
// (String[93]); RaConfig systemName (String[151]), logFileName (String[62])
// and enterPrompt (String[42]); UserOnRecord name (String[66], the whole
// record).
//
// ExitInfo, 1493 bytes:
//      0 u16 baudRate            360 u8  userFlags1          387 u16 minutesUsed
//    241 S35 userName            361 u8  flagsA..flagsD x4   389 u16 screenLength
//    277 S25 userLocation        365 u16 netmailCredit       392 u8  userFlags2
//    303 S15 userFieldC          369 u16 messagesPosted      400 S5  nextEventTime
//    319 S12 dataPhone           371 u16 highestMessageRead  435 u16 timeLeft
//    332 S12 voicePhone          373 u16 securityLevel       449 u16 systemValueF
//    345 S5  lastCallTime        375 u16 timesCalled         451 u16 downloadKbAllowance
//    351 S8  lastCallDate        377 u16 uploads             453 S5  returnTime
//                                379 u16 downloads           475 u8  wantChat
//                                381 u16 uploadKb            929 S35 handle
//                                383 u16 downloadKb         1046 S33 firstCallDate
//                                385 u16 extraDownloadKb    1080 S8  birthDate
//                                                           1089 S93 textCode6Date
//                                                           1183 u8  snFlag
// RaConfig, 3186 bytes:
//    595 S5  bellStartTime       1476 u8  snowCheck          1538 u8  multiLine
//    601 S5  bellEndTime         1479 u16 inactivitySeconds  1547 u8  logStyle
//    812 S60 textFilePath        1524 u8  statusForeground   2545 S42 enterPrompt
//   1258 S151 systemName         1525 u8  statusBackground   2588 S40 morePrompt
//   1410 S62 logFileName         1528 u8  windowForeground
//   1473 u8  monochromeScreen    1529 u8  windowBackground
//   1475 u8  directVideo
// UserOnRecord, 67 bytes: 0 S66 name.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/pstring.h"
#include "platform/record.h"

namespace kivo {

// The caller's record and some system data, the whole of EXITINFO.BBS.
class ExitInfo : public Record<1493> {
 public:
  // Bits of userFlags1 and userFlags2 the door acts on.
  static constexpr std::uint8_t kFlags1ClearScreen = 1u << 1;
  static constexpr std::uint8_t kFlags1Ansi = 1u << 3;
  static constexpr std::uint8_t kFlags2Avatar = 1u << 1;

  static constexpr std::size_t kBaudRate = 0;
  static constexpr std::size_t kUserName = 241;
  static constexpr std::size_t kUserLocation = 277;
  static constexpr std::size_t kUserFieldC = 303;
  static constexpr std::size_t kDataPhone = 319;
  static constexpr std::size_t kVoicePhone = 332;
  static constexpr std::size_t kLastCallTime = 345;
  static constexpr std::size_t kLastCallDate = 351;
  static constexpr std::size_t kUserFlags1 = 360;
  static constexpr std::size_t kFlagsA = 361;  // then B, C, D
  static constexpr std::size_t kNetmailCredit = 365;
  static constexpr std::size_t kMessagesPosted = 369;
  static constexpr std::size_t kHighestMessageRead = 371;
  static constexpr std::size_t kSecurityLevel = 373;
  static constexpr std::size_t kTimesCalled = 375;
  static constexpr std::size_t kUploads = 377;
  static constexpr std::size_t kDownloads = 379;
  static constexpr std::size_t kUploadKb = 381;
  static constexpr std::size_t kDownloadKb = 383;
  static constexpr std::size_t kExtraDownloadKb = 385;
  static constexpr std::size_t kMinutesUsed = 387;
  static constexpr std::size_t kScreenLength = 389;
  static constexpr std::size_t kUserFlags2 = 392;
  static constexpr std::size_t kNextEventTime = 400;
  static constexpr std::size_t kTimeLeft = 435;
  static constexpr std::size_t kSystemValueF = 449;
  static constexpr std::size_t kDownloadKbAllowance = 451;
  static constexpr std::size_t kReturnTime = 453;
  static constexpr std::size_t kWantChat = 475;
  static constexpr std::size_t kHandle = 929;
  static constexpr std::size_t kFirstCallDate = 1046;
  static constexpr std::size_t kBirthDate = 1080;
  static constexpr std::size_t kTextCode6Date = 1089;
  static constexpr std::size_t kSnFlag = 1183;

  static std::optional<ExitInfo> fromBytes(std::span<const std::uint8_t> data) {
    return recordFromBytes<ExitInfo>(data);
  }

  std::uint16_t baudRate() const { return u16(kBaudRate); }
  void setBaudRate(std::uint16_t v) { setU16(kBaudRate, v); }

  PString userName() const { return str(kUserName, 35); }
  void setUserName(std::string_view s) { setStr(kUserName, 35, s); }
  PString userLocation() const { return str(kUserLocation, 25); }
  void setUserLocation(std::string_view s) { setStr(kUserLocation, 25, s); }
  PString userFieldC() const { return str(kUserFieldC, 15); }
  void setUserFieldC(std::string_view s) { setStr(kUserFieldC, 15, s); }
  PString dataPhone() const { return str(kDataPhone, 12); }
  void setDataPhone(std::string_view s) { setStr(kDataPhone, 12, s); }
  PString voicePhone() const { return str(kVoicePhone, 12); }
  void setVoicePhone(std::string_view s) { setStr(kVoicePhone, 12, s); }
  PString lastCallTime() const { return str(kLastCallTime, 5); }
  void setLastCallTime(std::string_view s) { setStr(kLastCallTime, 5, s); }
  PString lastCallDate() const { return str(kLastCallDate, 8); }
  void setLastCallDate(std::string_view s) { setStr(kLastCallDate, 8, s); }

  std::uint8_t userFlags1() const { return u8(kUserFlags1); }
  void setUserFlags1(std::uint8_t v) { setU8(kUserFlags1, v); }
  bool wantsClearScreen() const { return (userFlags1() & kFlags1ClearScreen) != 0; }
  void setWantsClearScreen(bool on) { setBit(kUserFlags1, kFlags1ClearScreen, on); }
  bool hasAnsi() const { return (userFlags1() & kFlags1Ansi) != 0; }
  void setHasAnsi(bool on) { setBit(kUserFlags1, kFlags1Ansi, on); }

  // The four flag sets; set 0 is A ... 3 is D. Bit 0 is flag 1.
  std::uint8_t flagsA() const { return u8(kFlagsA); }
  void setFlagsA(std::uint8_t v) { setU8(kFlagsA, v); }
  std::uint8_t flagsB() const { return u8(kFlagsA + 1); }
  void setFlagsB(std::uint8_t v) { setU8(kFlagsA + 1, v); }
  std::uint8_t flagsC() const { return u8(kFlagsA + 2); }
  void setFlagsC(std::uint8_t v) { setU8(kFlagsA + 2, v); }
  std::uint8_t flagsD() const { return u8(kFlagsA + 3); }
  void setFlagsD(std::uint8_t v) { setU8(kFlagsA + 3, v); }
  std::uint8_t flags(std::size_t set) const { return u8(kFlagsA + checkedSet(set)); }
  void setFlags(std::size_t set, std::uint8_t v) { setU8(kFlagsA + checkedSet(set), v); }
  std::array<std::uint8_t, 4> flagBytes() const { return {flagsA(), flagsB(), flagsC(), flagsD()}; }

  std::uint16_t netmailCredit() const { return u16(kNetmailCredit); }
  void setNetmailCredit(std::uint16_t v) { setU16(kNetmailCredit, v); }
  std::uint16_t messagesPosted() const { return u16(kMessagesPosted); }
  void setMessagesPosted(std::uint16_t v) { setU16(kMessagesPosted, v); }
  std::uint16_t highestMessageRead() const { return u16(kHighestMessageRead); }
  void setHighestMessageRead(std::uint16_t v) { setU16(kHighestMessageRead, v); }
  std::uint16_t securityLevel() const { return u16(kSecurityLevel); }
  void setSecurityLevel(std::uint16_t v) { setU16(kSecurityLevel, v); }
  std::uint16_t timesCalled() const { return u16(kTimesCalled); }
  void setTimesCalled(std::uint16_t v) { setU16(kTimesCalled, v); }
  std::uint16_t uploads() const { return u16(kUploads); }
  void setUploads(std::uint16_t v) { setU16(kUploads, v); }
  std::uint16_t downloads() const { return u16(kDownloads); }
  void setDownloads(std::uint16_t v) { setU16(kDownloads, v); }
  std::uint16_t uploadKb() const { return u16(kUploadKb); }
  void setUploadKb(std::uint16_t v) { setU16(kUploadKb, v); }
  std::uint16_t downloadKb() const { return u16(kDownloadKb); }
  void setDownloadKb(std::uint16_t v) { setU16(kDownloadKb, v); }
  std::uint16_t extraDownloadKb() const { return u16(kExtraDownloadKb); }
  void setExtraDownloadKb(std::uint16_t v) { setU16(kExtraDownloadKb, v); }
  std::uint16_t minutesUsed() const { return u16(kMinutesUsed); }
  void setMinutesUsed(std::uint16_t v) { setU16(kMinutesUsed, v); }
  std::uint16_t screenLength() const { return u16(kScreenLength); }
  void setScreenLength(std::uint16_t v) { setU16(kScreenLength, v); }

  std::uint8_t userFlags2() const { return u8(kUserFlags2); }
  void setUserFlags2(std::uint8_t v) { setU8(kUserFlags2, v); }
  bool hasAvatar() const { return (userFlags2() & kFlags2Avatar) != 0; }
  void setHasAvatar(bool on) { setBit(kUserFlags2, kFlags2Avatar, on); }

  PString nextEventTime() const { return str(kNextEventTime, 5); }
  void setNextEventTime(std::string_view s) { setStr(kNextEventTime, 5, s); }
  std::uint16_t timeLeft() const { return u16(kTimeLeft); }
  void setTimeLeft(std::uint16_t v) { setU16(kTimeLeft, v); }
  std::uint16_t systemValueF() const { return u16(kSystemValueF); }
  void setSystemValueF(std::uint16_t v) { setU16(kSystemValueF, v); }
  std::uint16_t downloadKbAllowance() const { return u16(kDownloadKbAllowance); }
  void setDownloadKbAllowance(std::uint16_t v) { setU16(kDownloadKbAllowance, v); }
  PString returnTime() const { return str(kReturnTime, 5); }
  void setReturnTime(std::string_view s) { setStr(kReturnTime, 5, s); }
  std::uint8_t wantChat() const { return u8(kWantChat); }
  void setWantChat(std::uint8_t v) { setU8(kWantChat, v); }

  PString handle() const { return str(kHandle, 35); }
  void setHandle(std::string_view s) { setStr(kHandle, 35, s); }
  PString firstCallDate() const { return str(kFirstCallDate, 33); }
  void setFirstCallDate(std::string_view s) { setStr(kFirstCallDate, 33, s); }
  PString birthDate() const { return str(kBirthDate, 8); }
  void setBirthDate(std::string_view s) { setStr(kBirthDate, 8, s); }
  PString textCode6Date() const { return str(kTextCode6Date, 93); }
  void setTextCode6Date(std::string_view s) { setStr(kTextCode6Date, 93, s); }
  std::uint8_t snFlag() const { return u8(kSnFlag); }
  void setSnFlag(std::uint8_t v) { setU8(kSnFlag, v); }

 private:
  static std::size_t checkedSet(std::size_t set) {
    assert(set < 4 && "flag sets are A to D");
    return set;
  }
  void setBit(std::size_t off, std::uint8_t bit, bool on) {
    std::uint8_t v = u8(off);
    setU8(off, on ? static_cast<std::uint8_t>(v | bit) : static_cast<std::uint8_t>(v & ~bit));
  }
};

// The BBS configuration, the whole of CONFIG.RA. Read only by the door.
class RaConfig : public Record<3186> {
 public:
  static constexpr std::size_t kBellStartTime = 595;
  static constexpr std::size_t kBellEndTime = 601;
  static constexpr std::size_t kTextFilePath = 812;
  static constexpr std::size_t kSystemName = 1258;
  static constexpr std::size_t kLogFileName = 1410;
  static constexpr std::size_t kMonochromeScreen = 1473;
  static constexpr std::size_t kDirectVideo = 1475;
  static constexpr std::size_t kSnowCheck = 1476;
  static constexpr std::size_t kInactivitySeconds = 1479;
  static constexpr std::size_t kStatusForeground = 1524;
  static constexpr std::size_t kStatusBackground = 1525;
  static constexpr std::size_t kWindowForeground = 1528;
  static constexpr std::size_t kWindowBackground = 1529;
  static constexpr std::size_t kMultiLine = 1538;
  static constexpr std::size_t kLogStyle = 1547;
  static constexpr std::size_t kEnterPrompt = 2545;
  static constexpr std::size_t kMorePrompt = 2588;

  static std::optional<RaConfig> fromBytes(std::span<const std::uint8_t> data) {
    return recordFromBytes<RaConfig>(data);
  }

  PString bellStartTime() const { return str(kBellStartTime, 5); }
  void setBellStartTime(std::string_view s) { setStr(kBellStartTime, 5, s); }
  PString bellEndTime() const { return str(kBellEndTime, 5); }
  void setBellEndTime(std::string_view s) { setStr(kBellEndTime, 5, s); }
  PString textFilePath() const { return str(kTextFilePath, 60); }
  void setTextFilePath(std::string_view s) { setStr(kTextFilePath, 60, s); }
  PString systemName() const { return str(kSystemName, 151); }
  void setSystemName(std::string_view s) { setStr(kSystemName, 151, s); }
  PString logFileName() const { return str(kLogFileName, 62); }
  void setLogFileName(std::string_view s) { setStr(kLogFileName, 62, s); }

  std::uint8_t monochromeScreen() const { return u8(kMonochromeScreen); }
  void setMonochromeScreen(std::uint8_t v) { setU8(kMonochromeScreen, v); }
  std::uint8_t directVideo() const { return u8(kDirectVideo); }
  void setDirectVideo(std::uint8_t v) { setU8(kDirectVideo, v); }
  std::uint8_t snowCheck() const { return u8(kSnowCheck); }
  void setSnowCheck(std::uint8_t v) { setU8(kSnowCheck, v); }
  std::uint16_t inactivitySeconds() const { return u16(kInactivitySeconds); }
  void setInactivitySeconds(std::uint16_t v) { setU16(kInactivitySeconds, v); }
  std::uint8_t statusForeground() const { return u8(kStatusForeground); }
  void setStatusForeground(std::uint8_t v) { setU8(kStatusForeground, v); }
  std::uint8_t statusBackground() const { return u8(kStatusBackground); }
  void setStatusBackground(std::uint8_t v) { setU8(kStatusBackground, v); }
  std::uint8_t windowForeground() const { return u8(kWindowForeground); }
  void setWindowForeground(std::uint8_t v) { setU8(kWindowForeground, v); }
  std::uint8_t windowBackground() const { return u8(kWindowBackground); }
  void setWindowBackground(std::uint8_t v) { setU8(kWindowBackground, v); }
  std::uint8_t multiLine() const { return u8(kMultiLine); }
  void setMultiLine(std::uint8_t v) { setU8(kMultiLine, v); }
  std::uint8_t logStyle() const { return u8(kLogStyle); }
  void setLogStyle(std::uint8_t v) { setU8(kLogStyle, v); }

  PString enterPrompt() const { return str(kEnterPrompt, 42); }
  void setEnterPrompt(std::string_view s) { setStr(kEnterPrompt, 42, s); }
  PString morePrompt() const { return str(kMorePrompt, 40); }
  void setMorePrompt(std::string_view s) { setStr(kMorePrompt, 40, s); }
};

// One record of USERON.BBS: who is on one line of the BBS.
class UserOnRecord : public Record<67> {
 public:
  static constexpr std::size_t kName = 0;
  static constexpr std::size_t kNameLength = 66;

  static std::optional<UserOnRecord> fromBytes(std::span<const std::uint8_t> data) {
    return recordFromBytes<UserOnRecord>(data);
  }

  PString name() const { return str(kName, kNameLength); }
  void setName(std::string_view s) { setStr(kName, kNameLength, s); }
};

}  // namespace kivo
