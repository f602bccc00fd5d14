// Saving and restoring the local text screen around the sysop's shell and
// pop-up boxes.
//
// The buffer holds the 4000 bytes of the screen's video-memory view (the
// 2000 cells, character then attribute, row by row). One buffer at a time:
// saveScreen creates it, restoreScreen copies it back (as often as wanted),
// releaseScreen frees it. The buffer lives in a ScreenSave that the owner
// (the door kit's context) keeps; there is no global.
//
// The DOS original copied to and from the adapter's memory at segment 0xB800
// (0xB000 on monochrome) and, on CGA adapters, moved one cell per retrace to
// avoid snow. Here the screen is a model in memory shown by the display
// layer, so there is one copy in all cases: no segment choice, no snow-safe
// path (no CGA adapter can exist under Linux).
//
// Misuse is harmless: restoreScreen without a saved buffer changes nothing and
// returns false; a second saveScreen replaces the buffer; releaseScreen of
// nothing does nothing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/screen.h"

namespace kivo {

struct ScreenSave {
  std::unique_ptr<std::array<std::uint8_t, Screen::kVideoBytes>> buffer;
  bool saved() const { return buffer != nullptr; }
};

void saveScreen(ScreenSave& save, const Screen& screen);
bool restoreScreen(const ScreenSave& save, Screen& screen);
void releaseScreen(ScreenSave& save);

}  // namespace kivo
