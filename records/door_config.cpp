/*
 * Loads the settings record from raw bytes, builds the default one and turns stored numbers into
 * display names.
 */
#include "records/door_config.h"

#include <algorithm>

namespace kivo {

std::optional<DoorConfig> DoorConfig::fromBytes(std::span<const std::uint8_t> data) {
  if (data.size() < kSize) return std::nullopt;
  DoorConfig c;
  std::copy_n(data.begin(), kSize, c.bytes.begin());
  return c;
}

// With no space, find gives npos and substr keeps the whole text; "A.COM /X" gives "A.COM", and a
// leading space gives an empty result.
PString DoorConfig::bimodemProgram() const {
  PString command = bimodemCommand();
  std::string_view v = command.view();
  return PString(v.substr(0, v.find(' ')));
}

DoorConfig defaultDoorConfig() {
  DoorConfig c;
  c.setBimodemCommand("C:\\RA\\PROTOCOL\\BIMODEM.COM");
  c.setBimodemConfigFile("C:\\RA\\PROTOCOL\\BIMODEM.CFG");
  c.setMenuFile("C:\\RA\\TEXTFILES\\KIVOMENU.A*");
  c.setHelpFile("C:\\RA\\TEXTFILES\\KIVOHELP.A*");
  c.setStatisticsFile("C:\\RA\\TEXTFILES\\KIVOSTAT.A*");
  c.setLogFile("KIVO.LOG");
  c.setSendAutoStart(false);
  // Light Green, with White as the secondary colour, by kColourNames.
  c.setPrimaryColour(10);
  c.setSecondaryColour(15);
  c.setUseDownloadCounters(false);
  c.setCounterFormat(1);
  c.setUseRatios(false);
  c.setDefaultExtension(".ZIP");
  c.setHangUpAfterTransfer(true);
  const char keys[kHotKeyCount] = {'1', '2', '3', '4', '5', '6'};
  // The index doubles as the enum value, so '1' goes to StartBimodem and '6' to ReturnToBbs.
  for (std::size_t i = 0; i < kHotKeyCount; ++i) c.setHotKey(static_cast<MenuFunction>(i), keys[i]);
  return c;
}

std::string_view counterFormatName(std::uint16_t format) {
  // Zero is rejected before the subtraction below; 1 gives "[00]" and 12 gives "{0000}".
  if (format < 1 || format > kCounterFormatNames.size()) return {};
  return kCounterFormatNames[format - 1];
}

std::string_view colourName(std::uint16_t colour) {
  if (colour >= kColourNames.size()) return {};
  return kColourNames[colour];
}

}  // namespace kivo
