// Archives for the tests, made with libarchive's writer: ZIP, 7z or a
// gzip-compressed tar of the members given (a member may be large: a bomb).
#pragma once

#include <string>
#include <vector>

namespace kivo::testing {

struct Member {
  std::string name;
  std::string data;
};

enum class Kind { Zip, SevenZip, TarGz };

// Writes the archive; false when libarchive refuses.
bool writeArchive(const std::string& path, Kind kind, const std::vector<Member>& members);

}  // namespace kivo::testing
