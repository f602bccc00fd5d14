// Where received files wait before they are let into the upload directory.
//
// The receiving program runs in a fresh, private directory:
//     UPLOAD/.kivo-rz-XXXXXX/        mode 0700, made with mkdtemp
//     UPLOAD/.kivo-rz-XXXXXX/in/     the receiver's working directory
// so even a name that climbs one level ("../x") stays inside the private
// directory. Afterwards each regular file of in/ is moved into the upload
// directory under the name the caller's rules allow, never replacing a file
// that is there: the move is a rename without replace (RENAME_NOREPLACE, or
// link and unlink where the file system lacks it), and a name that exists in
// any letter case counts as existing, as DOS names do. A moved file gets mode
// 0644 (the caller's mode bits, execute or set-id, are not kept). Whatever
// is left (refused files, partial files, directories) is removed with the
// private directory, without following symbolic links.
//
// A run that is killed leaves its private directory behind. While it lives
// the directory is locked (flock, held by the run, gone with it), so the
// next create() in the same upload directory removes every .kivo-rz-*
// whose lock is free and that is older than a second (the moment between
// mkdtemp and the lock), and never one a live run holds: a dead run's
// partial and whole files are not kept.
//
// Nothing is moved in once the process that started this one (the door)
// has ended: its uploads would be in the upload directory with no
// catalogue line and no count. moveIn then refuses with ECANCELED and the
// file goes with the private directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo {

struct ReceivedEntry {
  std::string name;        // as the receiver stored it
  bool regular = false;    // a regular file (not a directory, link, device)
  std::uint64_t size = 0;  // for a regular file
};

class UploadQuarantine {
 public:
  UploadQuarantine() = default;
  ~UploadQuarantine();  // removes what is left
  UploadQuarantine(const UploadQuarantine&) = delete;
  UploadQuarantine& operator=(const UploadQuarantine&) = delete;

  // Makes the private directory inside uploadDirectory; 0 or an errno.
  int create(const std::string& uploadDirectory);
  const std::string& inbox() const { return inbox_; }
  // Private directories of dead runs removed by create().
  int sweptCount() const { return swept_; }

  // The entries of in/, in name order.
  std::vector<ReceivedEntry> entries() const;
  // Moves in/NAME to UPLOAD/target. 0, EEXIST when target exists there in
  // any letter case, or another errno.
  int moveIn(const std::string& name, const std::string& target);
  // Removes in/NAME (a partial or refused file).
  void discard(const std::string& name);
  // Removes the private directory and all in it.
  void remove();

 private:
  std::string upload_;
  std::string root_;
  std::string inbox_;
  int lockFd_ = -1;
  int parent_ = 0;  // getppid() at create()
  int swept_ = 0;
};

// Removes the .kivo-rz-* directories of dead runs in uploadDirectory (see
// above); returns how many.
int sweepDeadQuarantines(const std::string& uploadDirectory);

// The size of the regular file at hostPath (symbolic links followed);
// false when there is none.
bool fileSizeOnDisk(const std::string& hostPath, std::uint64_t& size);

// True when directory holds an entry whose name equals name without regard
// to ASCII letter case.
bool nameExistsIgnoringCase(const std::string& directory, const std::string& name);

}  // namespace kivo
