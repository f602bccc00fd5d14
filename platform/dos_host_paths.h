// Host path helpers of the DOS file layer's parts (internal to platform/).
#pragma once

#include <new>
#include <string>

#include "platform/dos_errors.h"

namespace kivo {

// Runs f, turning a failed allocation into DOS error 8; nothing else is
// caught (ProgramEnd in particular passes through).
template <class F>
int guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return dosError::kNotEnoughMemory;
  }
}

// The directory part of a host path ("." when there is none).
std::string parentOf(const std::string& host);
bool isDirectoryPath(const std::string& host);
// ENOENT is "file not found" when the directory exists, else "path not found".
int missingError(const std::string& host);
int errorFor(int err, IoOp op, const std::string& host);
// The entry exists under exactly this name (a link counts, even a broken one).
bool existsExact(const std::string& path);

}  // namespace kivo
