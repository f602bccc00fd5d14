// The DOS file layer's files: binary files with sharing modes, fixed-size
// record files and text files.
//
// The layer's other parts: platform/dos_errors.h (the error numbers every
// operation returns), platform/dos_drives.h (DOS path names), dos_sharing.h
// (the sharing modes) and dos_directory.h (directories). Nothing here
// throws; callers decide whether a failure is fatal (platform/fatal_io.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/dos_sharing.h"
#include "platform/pstring.h"
#include "platform/record.h"

namespace kivo {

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

}  // namespace kivo
