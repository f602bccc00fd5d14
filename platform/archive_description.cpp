#include "platform/archive_description.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/ascii.h"

namespace kivo {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string_view lastComponent(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string problemOf(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// Up to `limit` bytes of the current member.
bool readMember(archive* a, std::size_t limit, std::string& out) {
  out.clear();
  char buffer[4096];
  while (out.size() < limit) {
    const la_ssize_t got = archive_read_data(a, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  if (out.size() > limit) out.resize(limit);
  return true;
}

}  // namespace

ArchiveDescription readArchiveDescription(const std::string& hostPath,
                                          const ArchiveLimits& limits) {
  ArchiveDescription result;
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) {
    result.problem = "out of memory";
    return result;
  }
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  if (archive_read_open_filename(a.get(), hostPath.c_str(), 16384) != ARCHIVE_OK) {
    result.problem = problemOf(a.get(), "not an archive");
    return result;
  }
  std::string sdi;  // a DESC.SDI met before any FILE_ID.DIZ
  std::string sdiName;
  archive_entry* entry = nullptr;
  for (int n = 0; n < limits.entries; ++n) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) {
      if (!sdiName.empty()) {
        result.outcome = ArchiveOutcome::Description;
        result.text = std::move(sdi);
        result.member = std::move(sdiName);
      } else {
        result.outcome = ArchiveOutcome::NoDescription;
      }
      return result;
    }
    if (r < ARCHIVE_WARN) {
      result.problem = problemOf(a.get(), "corrupt archive");
      return result;
    }
    // Passing a member of a compressed stream (tar.gz, 7z) unpacks it; a
    // ZIP member is passed by seeking. The budget counts what is unpacked.
    const bool seeks = (archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    const std::uint64_t unpacked =
        static_cast<std::uint64_t>(archive_filter_bytes(a.get(), 0)) +
        (seeks ? 0
               : static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)));
    if (unpacked > limits.unpackedBytes) {
      result.problem = "gave up after " + std::to_string(limits.unpackedBytes) + " unpacked bytes";
      return result;
    }
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr || archive_entry_filetype(entry) != AE_IFREG) continue;
    const std::string_view name = lastComponent(path);
    const bool diz = equalNoCase(name, "FILE_ID.DIZ");
    if (!diz && (!sdiName.empty() || !equalNoCase(name, "DESC.SDI"))) continue;
    std::string text;
    if (!readMember(a.get(), limits.descriptionBytes, text)) {
      result.problem = problemOf(a.get(), "corrupt member");
      return result;
    }
    if (diz) {
      result.outcome = ArchiveOutcome::Description;
      result.text = std::move(text);
      result.member = path;
      return result;
    }
    sdi = std::move(text);
    sdiName = path;
  }
  result.problem = "more than " + std::to_string(limits.entries) + " members";
  return result;
}

}  // namespace kivo
