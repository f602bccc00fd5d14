#include "doorkit/child_run.h"

#include "doorkit/fossil.h"

namespace kivo {

ChildResult runComspec(DoorKit& kit, std::string_view parameters, ChildUse use) {
  ChildOptions options;
  options.line = kit.console.localMode ? nullptr : &currentLine(kit);
  options.passLine = use == ChildUse::Transfer;
  options.endsWithDoor = use == ChildUse::Transfer;
  options.onTerminal = use == ChildUse::SysopShell;
  if (use == ChildUse::SysopShell) options.terminalNote = "Type \"EXIT\" to return\r\n";
  options.suspendLocal = kit.hooks.suspendLocal;
  options.resumeLocal = kit.hooks.resumeLocal;
  if (kit.hooks.beforeSleep) kit.hooks.beforeSleep();
  return runCommandInterpreter(kitEnvironment(kit, "COMSPEC").value_or(""), parameters, options);
}

}  // namespace kivo
