#include "fakes/test_archives.h"

#include <archive.h>
#include <archive_entry.h>

namespace kivo::testing {

bool writeArchive(const std::string& path, Kind kind, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  if (kind == Kind::Zip) archive_write_set_format_zip(a);
  if (kind == Kind::SevenZip) archive_write_set_format_7zip(a);
  if (kind == Kind::TarGz) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Member& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    ok = archive_write_header(a, e) == ARCHIVE_OK &&
         archive_write_data(a, m.data.data(), m.data.size()) ==
             static_cast<la_ssize_t>(m.data.size());
    archive_entry_free(e);
  }
  if (archive_write_close(a) != ARCHIVE_OK) ok = false;
  archive_write_free(a);
  return ok;
}

}  // namespace kivo::testing
