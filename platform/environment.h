// The process environment and the program's own location.
//
// Environment variables are looked up through an EnvironmentLookup so that
// code above the platform can be driven by a table in tests; the real one
// reads the process environment. The program directory is where the running
// executable lives (/proc/self/exe), whatever the program file is called.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// The value of a variable; nullopt when it is not set. Names compare
// exactly (the BBS's variables are upper case).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (getenv).
std::optional<std::string> processEnvironment(std::string_view name);
// The process environment by a name compared in upper case, as DOS does:
// the variable named exactly upperName, else the first one whose name in
// ASCII upper case is upperName ("dszlog" for DSZLOG).
std::optional<std::string> processEnvironmentUpperCase(std::string_view upperName);

// The directory of the running executable as a host path ending in '/';
// empty when it cannot be found.
std::string executableDirectory();

}  // namespace kivo
