// Loading and saving kivo.cfg in the current directory for the editor.
//
// Both go through the DOS file layer, so the name is matched without regard
// to case (an existing KIVO.CFG is the file). A failure that the editor
// cannot carry on after is a fatal input/output error (platform/fatal_io.h):
// the program ends with the DOS error number.
#pragma once

#include <string>
#include <string_view>

#include "records/door_config.h"

namespace kivo {

inline constexpr std::string_view kConfigFileName = "kivo.cfg";

// The full host path of the kivo.cfg the editor works on (an existing file
// in another case is that file).
std::string configFilePath();

// The first record of kivo.cfg, or the defaults when the file cannot be
// opened. A file shorter than one record, or a failing read or close, is
// fatal (100 for a short file).
DoorConfig loadConfig();

// Writes the record over the first 494 bytes of kivo.cfg, creating the file
// when there is none; the bytes of a longer file after the first record are
// kept. Every failure is fatal.
void saveConfig(const DoorConfig& config);

}  // namespace kivo
