#include "doorkit/child_run.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "doorkit/fossil.h"
#include "platform/outside_text.h"

namespace kivo {
namespace {

constexpr int kNoteRow = Screen::kRows;
constexpr std::uint8_t kNoteAttribute = 0x1F;  // white on blue

// The bottom row of the local screen as the child's note, and back.
class ChildNote {
 public:
  explicit ChildNote(Screen& screen) : screen_(screen) {
    for (int c = 1; c <= Screen::kColumns; ++c) saved_[c - 1] = screen.cell(c, kNoteRow);
  }
  ~ChildNote() { restore(); }
  void restore() {
    if (restored_) return;
    restored_ = true;
    for (int c = 1; c <= Screen::kColumns; ++c) screen_.setCell(c, kNoteRow, saved_[c - 1]);
  }
  ChildNote(const ChildNote&) = delete;
  ChildNote& operator=(const ChildNote&) = delete;

  // text is cleaned here: a transfer's lines carry the caller's file names.
  void show(std::string_view text) {
    if (restored_) return;
    const std::string clean = cleanOutsideText(text);
    for (int c = 1; c <= Screen::kColumns; ++c) {
      const std::size_t i = static_cast<std::size_t>(c - 1);
      const auto ch = static_cast<std::uint8_t>(i < clean.size() ? clean[i] : ' ');
      screen_.setCell(c, kNoteRow, Cell{ch, kNoteAttribute});
    }
  }

 private:
  Screen& screen_;
  std::array<Cell, Screen::kColumns> saved_{};
  bool restored_ = false;
};

// "transfer NAME P%" from a progress line ("Sending NAME: X of Y bytes,
// ..."); "transfer" when the line says less.
std::string transferActivity(std::string_view line) {
  const std::size_t space = line.find(' ');
  const std::size_t colon = line.find(": ");
  if (space == std::string_view::npos || colon == std::string_view::npos || colon < space)
    return "transfer";
  std::string activity = "transfer " + cleanOutsideText(line.substr(space + 1, colon - space - 1));
  unsigned long long done = 0, total = 0;
  const std::string rest(line.substr(colon + 2));
  if (std::sscanf(rest.c_str(), "%llu of %llu", &done, &total) == 2 && total > 0)
    activity += " " + std::to_string(std::min<unsigned long long>(done * 100 / total, 100)) + "%";
  return activity.substr(0, 60);
}

}  // namespace

ChildResult runComspec(DoorKit& kit, std::string_view parameters, ChildUse use) {
  ChildOptions options;
  options.line = kit.console.localMode ? nullptr : &currentLine(kit);
  options.passLine = use == ChildUse::Transfer;
  options.endsWithDoor = use == ChildUse::Transfer;
  options.onTerminal = use == ChildUse::SysopShell;
  if (use == ChildUse::SysopShell) options.terminalNote = "Type \"EXIT\" to return\r\n";
  options.suspendLocal = kit.hooks.suspendLocal;
  if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();

  ChildNote note(kit.screen);
  // The row is the door's own again before its display comes back.
  options.resumeLocal = [&kit, &note] {
    note.restore();
    if (kit.hooks.resumeLocal) kit.hooks.resumeLocal();
  };
  const std::string what = use == ChildUse::Transfer ? "the transfer" : "the sysop's shell";
  if (use == ChildUse::SysopShell) note.show("The sysop's shell is active");
  kit.sysop.childActivity = use == ChildUse::Transfer ? "transfer" : "shell";
  if (use == ChildUse::Transfer) {
    options.progressLine = [&kit, &note](std::string_view line) {
      note.show(line);
      kit.sysop.childActivity = transferActivity(line);
    };
  }
  if (kit.hooks.whileChildRuns) {
    options.whileWaiting = [&kit, &note, &what] {
      if (kit.hooks.whileChildRuns()) note.show("Sysop keys cannot act while " + what + " runs");
    };
  }
  ChildResult result =
      runCommandInterpreter(kitEnvironment(kit, "COMSPEC").value_or(""), parameters, options);
  kit.sysop.childActivity.clear();
  return result;
}

}  // namespace kivo
