#include "support/screen_save.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// A screen whose every cell differs, so a copy that misses or shifts a cell
// shows.
Screen patterned(int seed) {
  Screen s;
  for (int row = 1; row <= Screen::kRows; ++row)
    for (int col = 1; col <= Screen::kColumns; ++col)
      s.setCell(col, row,
                Cell{static_cast<std::uint8_t>((row * 80 + col + seed) % 256),
                     static_cast<std::uint8_t>((row * 3 + col * 7 + seed) % 256)});
  return s;
}

TEST(ScreenSave, RestoreBringsBackEveryCell) {
  Screen screen = patterned(1);
  const Screen before = screen;
  ScreenSave save;
  saveScreen(save, screen);
  ASSERT_TRUE(save.saved());
  screen = patterned(2);  // a shell or a pop-up box draws over it
  ASSERT_NE(screen.cell(80, 25), before.cell(80, 25));
  EXPECT_TRUE(restoreScreen(save, screen));
  for (int row = 1; row <= Screen::kRows; ++row)
    for (int col = 1; col <= Screen::kColumns; ++col)
      ASSERT_EQ(screen.cell(col, row), before.cell(col, row)) << col << "," << row;
}

TEST(ScreenSave, BufferCanBeRestoredMoreThanOnceUntilReleased) {
  Screen screen = patterned(3);
  const Screen before = screen;
  ScreenSave save;
  saveScreen(save, screen);
  screen.clearWindow();
  EXPECT_TRUE(restoreScreen(save, screen));
  screen.clearWindow();
  EXPECT_TRUE(restoreScreen(save, screen));
  EXPECT_EQ(screen.videoMemory(), before.videoMemory());
  releaseScreen(save);
  EXPECT_FALSE(save.saved());
}

TEST(ScreenSave, MisuseChangesNothing) {
  Screen screen = patterned(4);
  const Screen before = screen;
  ScreenSave save;
  EXPECT_FALSE(restoreScreen(save, screen)) << "nothing saved yet";
  EXPECT_EQ(screen, before);
  releaseScreen(save);  // releasing nothing
  saveScreen(save, patterned(5));
  saveScreen(save, screen);  // a second save replaces the first
  releaseScreen(save);
  EXPECT_FALSE(restoreScreen(save, screen)) << "released";
  EXPECT_EQ(screen, before);
}

}  // namespace
}  // namespace kivo
