/*
 * Saving copies the video memory into a newly allocated buffer owned by ScreenSave; restoring
 * copies it back and keeps the buffer until release.
 */
#include "support/screen_save.h"

namespace kivo {

void saveScreen(ScreenSave& save, const Screen& screen) {
  save.buffer =
      std::make_unique<std::array<std::uint8_t, Screen::kVideoBytes>>(screen.videoMemory());
}

bool restoreScreen(const ScreenSave& save, Screen& screen) {
  if (!save.buffer) return false;
  screen.setVideoMemory(*save.buffer);
  return true;
}

void releaseScreen(ScreenSave& save) { save.buffer.reset(); }

}  // namespace kivo
