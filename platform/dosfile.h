// DOS file layer: DOS path names, files with sharing modes, record and text
// files, and the DOS error numbers every failure is reported with.
//
// Error mechanism: every operation returns an `int` DOS error number, 0 for
// success (table below). Nothing here throws; callers decide whether a
// failure is fatal (platform/fatal_io.h).
//
// Path names. A DOS name such as `C:\RA\FILES.RA`, `kivo.#$$` or `\FILES\`
// is mapped to a host path through a DriveMap:
//   - `X:` selects drive X, whose host directory comes from KIVO_DRIVE_X;
//     a drive without a directory cannot be found (error 3);
//   - `\` and `/` both separate components;
//   - a name starting with a separator is on the current drive (KIVO_DRIVE);
//   - a relative name is relative to the host's current directory (with a
//     drive letter that is not the drive holding the current directory: to
//     that drive's root);
//   - `..` never climbs above the root of a drive (as under DOS);
//   - each component that does not exist under its exact name is matched
//     without regard to ASCII case; with several matches the smallest name
//     (byte order) wins. This holds for creating too, so creating
//     `kivo.#$$` when `KIVO.#$$` exists replaces that file;
//   - a name starting with `/` is a host path and is used as it is.
//
// Sharing. DOS sharing modes become advisory OFD record locks (fcntl) on
// marker bytes far beyond any file's data, so they never touch real data
// locks. Each open holds shared locks on the markers of what it does (read,
// write) and what it denies (read, write), and then tests the opposite
// markers for locks of other opens; a conflict fails the open with error 5
// (what DOS reports for a sharing violation). Because every open sets its
// markers before it tests, two conflicting opens can never both succeed
// (both may fail in a close race; the sharing wait below covers that).
// A conflicting open is retried for up to sharingWaitMs() milliseconds, so
// two nodes appending to the same log briefly wait for each other instead
// of failing. Locks are advisory: programs that do not use them are not
// stopped.
//
// DOS error numbers (dosErrorFromErrno):
//     2  file not found         ENOENT (the directory exists)
//     3  path not found         ENOENT (a directory is missing), ENOTDIR,
//                               ENAMETOOLONG, ELOOP, unset drive, NUL in name
//     4  too many open files    EMFILE, ENFILE
//     5  access denied          EACCES, EPERM, EROFS, EISDIR, EEXIST,
//                               ENOTEMPTY, EBUSY, ETXTBSY, sharing conflict
//     6  invalid handle         EBADF
//     8  not enough memory      ENOMEM, std::bad_alloc
//    17  not same device        EXDEV (rename across file systems)
//   100  disk read error        any other failure of a read, a short read
//                               where a whole block or record was asked for
//   101  disk write error       ENOSPC, EDQUOT, EFBIG, any other failure of
//                               a write, flush, truncate or close
//   103  file not open          operation on a closed file
//   104  file not open for input   reading a text file opened for writing
//   105  file not open for output  writing a text file opened for reading
//   any other failure of an open, seek or directory operation: 5
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pstring.h"
#include "platform/record.h"

namespace kivo {

// ---------------------------------------------------------------------------
// DOS error numbers

namespace dosError {
inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kDiskRead = 100;
inline constexpr int kDiskWrite = 101;
inline constexpr int kFileNotOpen = 103;
inline constexpr int kNotOpenForInput = 104;
inline constexpr int kNotOpenForOutput = 105;
}  // namespace dosError

// What was being done when errno was set; decides the fallback number.
enum class IoOp { Open, Read, Write, Close, Seek, Other };

// The DOS error number for a host errno (table above). ENOENT gives 2;
// callers that know a directory is missing report 3 themselves.
int dosErrorFromErrno(int err, IoOp op);
// The same for an operation on a host path: ENOENT is "file not found" (2)
// when the path's directory exists, else "path not found" (3).
int dosErrorForPath(int err, IoOp op, const std::string& hostPath);
// The directory part of a host path ("." when there is none).
std::string hostParentOf(const std::string& hostPath);

// ---------------------------------------------------------------------------
// Drive mapping

struct DriveMap {
  // Host directory per drive letter A..Z (index 0 = A), absolute and
  // normalised (no trailing '/' except for "/"); empty = drive unset.
  std::array<std::string, 26> roots{};
  // The current drive letter, 'A'..'Z'.
  char current = 'C';
  // The host current directory (absolute). Empty: ask getcwd() each time a
  // relative name is resolved.
  std::string currentDirectory;

  // The root of drive `letter` (either case); empty when unset or not a letter.
  const std::string& root(char letter) const;
  void setRoot(char letter, std::string_view hostDirectory);

  // Builds the map from a variable lookup (KIVO_DRIVE_A..KIVO_DRIVE_Z,
  // KIVO_DRIVE) and a host current directory (absolute; used to make
  // relative drive directories absolute and to find the default current
  // drive: the drive whose directory holds it, the deepest one when several
  // do, else C). KIVO_DRIVE accepts "D", "d" or "D:"; anything else is
  // ignored. The returned map keeps `currentDirectory` as given.
  static DriveMap fromLookup(
      const std::function<std::optional<std::string>(const std::string&)>& lookup,
      std::string_view currentDirectory);
  // From the process environment and getcwd(); `currentDirectory` is left
  // empty so that relative names follow the live current directory.
  static DriveMap fromEnvironment();
};

// The map all file operations below use. Built from the environment at
// first use; tests and the door's start-up may replace it.
const DriveMap& activeDriveMap();
void setActiveDriveMap(DriveMap map);

// Maps a DOS name to a host path (rules in the header comment). Returns 0,
// or 3 for an unset drive or a NUL byte in the name, or 8. Missing
// components are kept as given, so the result may name a file to create.
int resolveDosPath(std::string_view dosPath, const DriveMap& map, std::string& hostPath);
int resolveDosPath(std::string_view dosPath, std::string& hostPath);

// The reverse: a host path (absolute, or relative to the current directory)
// as a DOS path "X:\DIR\NAME" through the drive whose root holds it (the
// deepest such root; symbolic links in the roots are followed). Case is
// kept as on the host. A path outside every drive is returned as the
// normalised absolute host path (starting with '/'), which the layer also
// accepts as a name.
std::string hostToDosPath(std::string_view hostPath, const DriveMap& map);
std::string hostToDosPath(std::string_view hostPath);

// ---------------------------------------------------------------------------
// Binary files

enum class Access { Read, Write, ReadWrite };
enum class Share { DenyNone, DenyRead, DenyWrite, DenyAll };

struct OpenMode {
  Access access = Access::Read;
  Share share = Share::DenyNone;
};

// A DOS open-mode byte (bits 0-2 access, bits 4-6 sharing): 0x20 read/deny
// write, 0x10 read/deny all, 0x11 write/deny all, 0x40 read/deny none, ...
// The compatibility mode (sharing 0) becomes deny write for read access and
// deny all otherwise; an unknown access code reads as Read.
OpenMode openModeFromDos(std::uint8_t dosMode);

// Milliseconds a conflicting open keeps trying before it fails with 5.
// Default 1000; 0 fails at once.
int sharingWaitMs();
void setSharingWaitMs(int ms);

class File {
 public:
  File() = default;
  ~File();  // closes; a failure of that close is lost (call close())
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file. Directories cannot be opened (5).
  int open(std::string_view dosPath, OpenMode mode);
  int open(std::string_view dosPath, Access access, Share share) {
    return open(dosPath, OpenMode{access, share});
  }
  // Creates the file, or empties an existing one (only after the sharing
  // check passed, so a file in use elsewhere is never cut).
  int create(std::string_view dosPath, Access access = Access::ReadWrite,
             Share share = Share::DenyWrite);
  // Opens the file, creating it empty when it does not exist; an existing
  // file keeps its contents.
  int openOrCreate(std::string_view dosPath, Access access = Access::ReadWrite,
                   Share share = Share::DenyWrite);
  // Closes the file: 0, 103 when not open, 101 when the host close fails.
  int close();
  bool isOpen() const { return fd_ >= 0; }

  // Reads up to n bytes at the position; `got` tells how many (fewer only
  // at the end of the file). The two-argument form asks for exactly n bytes:
  // a short read is error 100.
  int read(void* buffer, std::size_t n, std::size_t& got);
  int read(void* buffer, std::size_t n);
  // Writes n bytes at the position. With `written`, a full disk is not an
  // error: the call returns 0 and `written` < n (as DOS does). Without it,
  // a short write is error 101.
  int write(const void* buffer, std::size_t n, std::size_t& written);
  int write(const void* buffer, std::size_t n);

  int seek(std::int64_t position);
  int position(std::int64_t& out) const;
  int size(std::int64_t& out) const;
  // Cuts (or extends with zero bytes) the file to `length` bytes; the
  // position is left where it was.
  int truncate(std::int64_t length);

  // The host path the file was opened under (empty when closed).
  const std::string& hostPath() const { return hostPath_; }
  // True when dosPath names this open file (same host file, whatever the
  // name), e.g. to keep a copy from emptying its own source.
  bool isSameFile(std::string_view dosPath) const;

 private:
  enum class Creation { No, IfMissing, Truncate };
  int openPath(std::string_view dosPath, OpenMode mode, Creation creation);
  int lockShare();
  void release();
  int fd_ = -1;
  int lockFd_ = -1;  // descriptor holding the sharing locks (fd_ when it can read)
  OpenMode mode_{};
  std::string hostPath_;
};

// ---------------------------------------------------------------------------
// Fixed-size record files

template <std::size_t N>
class RecordFile {
 public:
  int open(std::string_view dosPath, OpenMode mode) { return file_.open(dosPath, mode); }
  int open(std::string_view dosPath, Access access, Share share) {
    return file_.open(dosPath, access, share);
  }
  int create(std::string_view dosPath, Access access = Access::ReadWrite,
             Share share = Share::DenyWrite) {
    return file_.create(dosPath, access, share);
  }
  int close() { return file_.close(); }
  bool isOpen() const { return file_.isOpen(); }

  // Record n (0-based); a record cut short by the end of the file is 100.
  int read(std::uint32_t n, Record<N>& record) {
    if (int r = seekRecord(n)) return r;
    return readNext(record);
  }
  // The record at the position, then the position moves past it.
  int readNext(Record<N>& record) { return file_.read(record.bytes.data(), N); }
  int write(std::uint32_t n, const Record<N>& record) {
    if (int r = seekRecord(n)) return r;
    return writeNext(record);
  }
  int writeNext(const Record<N>& record) { return file_.write(record.bytes.data(), N); }
  int seekRecord(std::uint32_t n) {
    return file_.seek(static_cast<std::int64_t>(n) * static_cast<std::int64_t>(N));
  }
  // Number of whole records in the file (a cut-off tail is not counted).
  int count(std::uint32_t& out) const {
    std::int64_t bytes = 0;
    if (int r = file_.size(bytes)) return r;
    out = static_cast<std::uint32_t>(bytes / static_cast<std::int64_t>(N));
    return 0;
  }
  File& file() { return file_; }

 private:
  File file_;
};

// ---------------------------------------------------------------------------
// Text files

// What readLine does with the rest of a line longer than 255 characters.
enum class LongLine {
  Skip,  // dropped: the next read starts at the next line
  Split  // left: the next read returns it as the next piece
};

// A DOS text file: buffered, read line by line or byte by byte, written
// with CR LF line ends. Reading: a line ends at CR LF, LF alone or CR
// alone; the first byte 26 ends the text (nothing after it is read).
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();  // flushes and closes; failures are lost (call close())
  TextFile(TextFile&&) noexcept = default;
  TextFile& operator=(TextFile&&) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  int openRead(std::string_view dosPath, Share share = Share::DenyNone);
  // Creates an empty file (an existing one is emptied).
  int create(std::string_view dosPath, Share share = Share::DenyWrite);
  // Opens an existing file for appending (2 when it does not exist). A byte
  // 26 among the last 128 bytes cuts the file at the first such byte; then,
  // when the file is not empty and does not end in a line end (LF or CR),
  // CR LF is written so the new text starts a line of its own.
  int append(std::string_view dosPath, Share share = Share::DenyWrite);
  // append(), or create() when the file does not exist.
  int appendOrCreate(std::string_view dosPath, Share share = Share::DenyWrite);
  // Flushes, then closes: the first failure is returned.
  int close();
  bool isOpen() const { return file_.isOpen(); }

  // True at the end of the text: no more bytes, or the next is byte 26.
  // A read failure met while looking ahead also reads as the end; the next
  // readLine/readChar returns it.
  bool eof();
  // The next line without its line end, at most 255 characters. At the end
  // of the text: 0 and an empty line.
  int readLine(PString& line, LongLine longLine = LongLine::Skip);
  // The next byte as it stands in the file; at the end of the text the byte
  // 26 (again on every later call).
  int readChar(std::uint8_t& byte);

  int write(std::string_view text);
  int writeLine(std::string_view text);  // text, then CR LF
  int flush();

  const std::string& hostPath() const { return file_.hostPath(); }

 private:
  int fill();
  int peek(int& byte);
  int prepareAppend();
  void reset();
  File file_;
  bool writing_ = false;
  std::vector<std::uint8_t> buffer_;
  std::size_t bufferPos_ = 0;
  bool atEof_ = false;
  int pendingError_ = 0;
};

// ---------------------------------------------------------------------------
// Directory helpers

struct DirEntry {
  std::string name;  // as on the host
  bool isDirectory = false;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970
};

bool fileExists(std::string_view dosPath);  // exists and is not a directory
bool directoryExists(std::string_view dosPath);
// Size and kind of one entry: 0, or 2/3.
int fileInfo(std::string_view dosPath, DirEntry& out);
// Entries of a directory whose names match a DOS wildcard (`*`, `?`,
// without regard to ASCII case; "*.*" matches every name and "NAME.*" also
// matches "NAME" without an extension), sorted by name; "." and ".." are
// left out. An empty pattern matches everything.
int listDirectory(std::string_view dosDirectory, std::string_view pattern,
                  std::vector<DirEntry>& out);
bool wildcardMatch(std::string_view pattern, std::string_view name);
int removeFile(std::string_view dosPath);
// Renames, atomically replacing an existing target (whose name is matched
// without regard to case, like a created file).
int renameFile(std::string_view fromDosPath, std::string_view toDosPath);
int makeDirectory(std::string_view dosPath);

}  // namespace kivo
