// DOS files on Linux: binary files with sharing locks, record and text
// files. See dosfile.h for the rules.
#include "platform/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "platform/dos_drives.h"
#include "platform/dos_host_paths.h"
#include "platform/dos_locks.h"

namespace kivo {

namespace {

int closeFd(int fd) {
  if (fd < 0) return 0;
  // After EINTR Linux has already freed the descriptor, so it counts as closed. Closing again
  // could hit a number reused by another thread.
  if (::close(fd) == -1 && errno != EINTR) return dosErrorFromErrno(errno, IoOp::Close);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// File

File::~File() { release(); }

// The source is left with -1 in both descriptors, so its destructor closes nothing.
File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      lockFd_(std::exchange(other.lockFd_, -1)),
      mode_(other.mode_),
      hostPath_(std::move(other.hostPath_)) {
  other.hostPath_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Closes the file held so far, which would otherwise leak; the test above keeps a
    // self-assignment from closing its own file.
    release();
    fd_ = std::exchange(other.fd_, -1);
    lockFd_ = std::exchange(other.lockFd_, -1);
    mode_ = other.mode_;
    hostPath_ = std::move(other.hostPath_);
    other.hostPath_.clear();
  }
  return *this;
}

void File::release() {
  // Both fields often name the same descriptor, which must be closed once only. Closing also gives
  // up the sharing locks. Errors are dropped here; close() reports them.
  if (lockFd_ >= 0 && lockFd_ != fd_) ::close(lockFd_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  lockFd_ = -1;
  hostPath_.clear();
}

int File::open(std::string_view dosPath, OpenMode mode) {
  return openPath(dosPath, mode, Creation::No);
}

int File::create(std::string_view dosPath, Access access, Share share) {
  return openPath(dosPath, OpenMode{access, share}, Creation::Truncate);
}

int File::openOrCreate(std::string_view dosPath, Access access, Share share) {
  return openPath(dosPath, OpenMode{access, share}, Creation::IfMissing);
}

int File::openPath(std::string_view dosPath, OpenMode mode, Creation creation) {
  return guarded([&]() -> int {
    // A file already open is closed first, even if the new open then fails. After any failure the
    // object is closed.
    release();
    if (dosPath.empty()) return dosError::kFileNotFound;
    std::string host;
    if (int r = resolveDosPath(dosPath, host)) return r;

    int flags = O_CLOEXEC;
    flags |= mode.access == Access::Read    ? O_RDONLY
             : mode.access == Access::Write ? O_WRONLY
                                            : O_RDWR;
    // O_TRUNC is left out on purpose: the file may be emptied only once the sharing locks are won,
    // or a refused open would destroy data in use.
    if (creation != Creation::No) flags |= O_CREAT;
    int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) return errorFor(errno, IoOp::Open, host);
    struct stat st {};
    // Linux opens a directory for reading without complaint, so it is refused here.
    if (::fstat(fd, &st) == -1 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return dosError::kAccessDenied;
    }
    // Set before locking, so that release() closes the descriptor when the locks are refused.
    fd_ = fd;
    mode_ = mode;
    if (accessReads(mode.access)) {
      lockFd_ = fd;
    } else {
      // Shared locks need a descriptor open for reading; a file that may
      // only be written goes without sharing locks.
      int lfd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
      // The name may have passed to another file between the two opens. Device and inode must
      // agree, or the locks would guard the wrong file.
      struct stat lst {};
      if (lfd >= 0 && ::fstat(lfd, &lst) == 0 && lst.st_dev == st.st_dev &&
          lst.st_ino == st.st_ino) {
        lockFd_ = lfd;
      } else if (lfd >= 0) {
        ::close(lfd);
      }
    }
    if (int r = lockShare()) {
      release();
      return r;
    }
    // Devices and pipes have no length to cut and are left alone.
    if (creation == Creation::Truncate && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) == -1) {
      int r = dosErrorFromErrno(errno, IoOp::Write);
      release();
      return r;
    }
    hostPath_ = host;
    return dosError::kOk;
  });
}

int File::lockShare() {
  if (lockFd_ < 0) return dosError::kOk;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    LockResult r = trySharing(lockFd_, mode_);
    if (r == LockResult::Ok) return dosError::kOk;
    dropSharing(lockFd_);
    if (r == LockResult::Unsupported) return dosError::kOk;  // e.g. a file system without locks
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (waited.count() >= sharingWaitMs()) return dosError::kAccessDenied;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int File::close() {
  if (fd_ < 0) return dosError::kFileNotOpen;
  int r = 0;
  if (lockFd_ >= 0 && lockFd_ != fd_) closeFd(lockFd_);
  // Only this result is returned, since data goes through fd_ alone. The fields are reset even on
  // an error, so a second close gives file not open.
  r = closeFd(fd_);
  fd_ = -1;
  lockFd_ = -1;
  hostPath_.clear();
  return r;
}

int File::read(void* buffer, std::size_t n, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return dosError::kFileNotOpen;
  if (!accessReads(mode_.access)) return dosError::kAccessDenied;
  auto* p = static_cast<std::uint8_t*>(buffer);
  // A single read may return less than asked, so it goes on until n bytes or the end. The end is
  // no error: the result is Ok with got below n. After an error got still counts what arrived.
  while (got < n) {
    ssize_t k = ::read(fd_, p + got, n - got);
    if (k < 0) {
      if (errno == EINTR) continue;
      return dosErrorFromErrno(errno, IoOp::Read);
    }
    if (k == 0) break;
    got += static_cast<std::size_t>(k);
  }
  return dosError::kOk;
}

int File::read(void* buffer, std::size_t n) {
  std::size_t got = 0;
  if (int r = read(buffer, n, got)) return r;
  // The form for whole records: anything short, the end of the file included, is a disk read
  // error.
  return got == n ? dosError::kOk : dosError::kDiskRead;
}

int File::write(const void* buffer, std::size_t n, std::size_t& written) {
  written = 0;
  if (fd_ < 0) return dosError::kFileNotOpen;
  if (!accessWrites(mode_.access)) return dosError::kAccessDenied;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (written < n) {
    ssize_t k = ::write(fd_, p + written, n - written);
    if (k < 0) {
      if (errno == EINTR) continue;
      // A full disk ends the write with Ok and a short count, so callers of this form must compare
      // written with n. The form below turns it into a disk write error.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)
        return dosError::kOk;  // short count
      return dosErrorFromErrno(errno, IoOp::Write);
    }
    if (k == 0) return dosError::kOk;
    written += static_cast<std::size_t>(k);
  }
  return dosError::kOk;
}

int File::write(const void* buffer, std::size_t n) {
  std::size_t written = 0;
  if (int r = write(buffer, n, written)) return r;
  return written == n ? dosError::kOk : dosError::kDiskWrite;
}

int File::seek(std::int64_t position) {
  if (fd_ < 0) return dosError::kFileNotOpen;
  if (position < 0) return dosError::kAccessDenied;
  // A position past the end is accepted; the file grows only when something is written there.
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(-1))
    return dosErrorFromErrno(errno, IoOp::Seek);
  return dosError::kOk;
}

int File::position(std::int64_t& out) const {
  out = 0;
  if (fd_ < 0) return dosError::kFileNotOpen;
  off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p == static_cast<off_t>(-1)) return dosErrorFromErrno(errno, IoOp::Seek);
  out = p;
  return dosError::kOk;
}

int File::size(std::int64_t& out) const {
  out = 0;
  if (fd_ < 0) return dosError::kFileNotOpen;
  struct stat st {};
  if (::fstat(fd_, &st) == -1) return dosErrorFromErrno(errno, IoOp::Other);
  // Devices and pipes count as empty.
  out = S_ISREG(st.st_mode) ? st.st_size : 0;
  return dosError::kOk;
}

int File::truncate(std::int64_t length) {
  if (fd_ < 0) return dosError::kFileNotOpen;
  if (!accessWrites(mode_.access)) return dosError::kAccessDenied;
  if (length < 0) return dosError::kAccessDenied;
  // The file position does not move, so after a cut the caller must seek before writing.
  if (::ftruncate(fd_, static_cast<off_t>(length)) == -1)
    return dosErrorFromErrno(errno, IoOp::Write);
  return dosError::kOk;
}

bool File::isSameFile(std::string_view dosPath) const {
  if (fd_ < 0) return false;
  try {
    std::string host;
    if (resolveDosPath(dosPath, host) != 0) return false;
    struct stat a {
    }, b{};
    // Compares device and inode, not names, so another spelling or a link to the open file counts
    // as the same.
    if (::fstat(fd_, &a) == -1 || ::stat(host.c_str(), &b) == -1) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// TextFile

namespace {
// fill() reads this much at a time, and write() flushes once this much has gathered.
constexpr std::size_t kTextBuffer = 4096;
constexpr std::uint8_t kEndOfText = 26;
}  // namespace

TextFile::~TextFile() {
  // Text still buffered is written, but an error is lost here; a caller that needs to know calls
  // close() itself.
  if (isOpen()) close();
}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    // Text buffered for the old file is written before the new one takes its place.
    if (isOpen()) close();
    file_ = std::move(other.file_);
    writing_ = other.writing_;
    buffer_ = std::move(other.buffer_);
    bufferPos_ = other.bufferPos_;
    atEof_ = other.atEof_;
    pendingError_ = other.pendingError_;
    other.reset();
  }
  return *this;
}

void TextFile::reset() {
  writing_ = false;
  buffer_.clear();
  bufferPos_ = 0;
  atEof_ = false;
  pendingError_ = 0;
}

int TextFile::openRead(std::string_view dosPath, Share share) {
  if (isOpen()) close();
  reset();
  return file_.open(dosPath, Access::Read, share);
}

int TextFile::create(std::string_view dosPath, Share share) {
  if (isOpen()) close();
  reset();
  int r = file_.create(dosPath, Access::Write, share);
  if (r == 0) writing_ = true;
  return r;
}

int TextFile::append(std::string_view dosPath, Share share) {
  if (isOpen()) close();
  reset();
  // ReadWrite, because the end of the file is read back before anything is added.
  if (int r = file_.open(dosPath, Access::ReadWrite, share)) return r;
  return prepareAppend();
}

int TextFile::appendOrCreate(std::string_view dosPath, Share share) {
  if (isOpen()) close();
  reset();
  if (int r = file_.openOrCreate(dosPath, Access::ReadWrite, share)) return r;
  return prepareAppend();
}

// The append rule: cut at the first byte 26 among the last 128 bytes, then
// end an unfinished last line, so the new text starts a line of its own.
int TextFile::prepareAppend() {
  return guarded([&]() -> int {
    std::int64_t size = 0;
    int r = file_.size(size);
    std::uint8_t tail[128];
    // A shorter file is read whole. With 300 bytes the tail starts at 172; a mark at index 118 of
    // it cuts the file to 172 + 118 = 290.
    std::int64_t tailStart = size > 128 ? size - 128 : 0;
    std::size_t tailLength = static_cast<std::size_t>(size - tailStart);
    if (r == 0) r = file_.seek(tailStart);
    if (r == 0) r = file_.read(tail, tailLength);
    if (r == 0) {
      std::uint8_t* mark = std::find(tail, tail + tailLength, kEndOfText);
      if (mark != tail + tailLength) {
        tailLength = static_cast<std::size_t>(mark - tail);
        size = tailStart + static_cast<std::int64_t>(tailLength);
        r = file_.truncate(size);
      }
    }
    if (r == 0) r = file_.seek(size);
    if (r == 0) {
      // Must be set before the line end is written below, as write() refuses otherwise.
      writing_ = true;
      std::uint8_t last = 0;
      if (tailLength > 0) {
        last = tail[tailLength - 1];
      } else if (size > 0) {  // the cut left the tail empty: look one byte further back
        r = file_.seek(size - 1);
        if (r == 0) r = file_.read(&last, 1);
        if (r == 0) r = file_.seek(size);
      }
      // An empty file gets no line end, and a lone CR counts as one.
      if (r == 0 && size > 0 && last != '\n' && last != '\r') r = write("\r\n");
    }
    if (r != 0) {
      // Closes the file directly, so a line end left in the buffer is not written after a failure.
      file_.close();
      reset();
    }
    return r;
  });
}

int TextFile::close() {
  if (!isOpen()) return dosError::kFileNotOpen;
  // The file is closed even when the flush fails, and the flush's error is the one returned.
  int r = writing_ ? flush() : 0;
  int c = file_.close();
  reset();
  return r != 0 ? r : c;
}

int TextFile::fill() {
  // Reads only once the buffer is used up. The end is remembered, so the file is not asked again
  // after it.
  if (bufferPos_ < buffer_.size() || atEof_) return 0;
  return guarded([&]() -> int {
    buffer_.resize(kTextBuffer);
    bufferPos_ = 0;
    std::size_t got = 0;
    int r = file_.read(buffer_.data(), kTextBuffer, got);
    // An error leaves an empty buffer, so no stale bytes are taken for text.
    buffer_.resize(r == 0 ? got : 0);
    if (r == 0 && got == 0) atEof_ = true;
    return r;
  });
}

// The next byte without taking it; -1 at the end of the text.
int TextFile::peek(int& byte) {
  byte = -1;
  if (int r = fill()) return r;
  if (bufferPos_ >= buffer_.size()) return 0;
  std::uint8_t b = buffer_[bufferPos_];
  // Byte 26 ends the text and is not taken, so each later call stops at it again and what follows
  // it is never read.
  byte = b == kEndOfText ? -1 : b;
  return 0;
}

bool TextFile::eof() {
  if (!isOpen() || writing_) return true;
  if (pendingError_ != 0) return true;
  int b = -1;
  if (int r = peek(b)) {
    // Kept for the next readLine or readChar, since a bool cannot carry it. Answering true lets a
    // loop on eof() stop.
    pendingError_ = r;
    return true;
  }
  return b < 0;
}

int TextFile::readLine(PString& line, LongLine longLine) {
  line.clear();
  if (!isOpen()) return dosError::kFileNotOpen;
  if (writing_) return dosError::kNotOpenForInput;
  // The error found by eof() is handed out once and cleared.
  if (pendingError_ != 0) return std::exchange(pendingError_, 0);
  char text[PString::kMaxLength];
  std::size_t length = 0;
  bool skipping = false;
  for (;;) {
    int b = -1;
    if (int r = peek(b)) {
      // The part read before the error is passed on along with the code.
      line = PString(std::string_view(text, length));
      return r;
    }
    if (b < 0) break;
    if (b == '\n' || b == '\r') {
      ++bufferPos_;
      if (b == '\r') {
        // The LF of a CR LF pair may lie in the next buffer, so peek may have to read. An error
        // there waits for the next call, because this line is complete.
        int next = -1;
        if (int r = peek(next)) {
          pendingError_ = r;
        } else if (next == '\n') {
          ++bufferPos_;
        }
      }
      break;
    }
    // The line end was tested before, so a line of exactly kMaxLength characters ends normally.
    // Beyond that, Split leaves this byte to begin the next line; otherwise the rest is read and
    // dropped.
    if (length == PString::kMaxLength && !skipping) {
      if (longLine == LongLine::Split) break;
      skipping = true;
    }
    ++bufferPos_;
    if (!skipping) text[length++] = static_cast<char>(b);
  }
  line = PString(std::string_view(text, length));
  return dosError::kOk;
}

int TextFile::readChar(std::uint8_t& byte) {
  byte = kEndOfText;
  if (!isOpen()) return dosError::kFileNotOpen;
  if (writing_) return dosError::kNotOpenForInput;
  if (pendingError_ != 0) return std::exchange(pendingError_, 0);
  int b = -1;
  if (int r = peek(b)) return r;
  // At the end of the text the caller gets byte 26 with Ok, on every call.
  if (b < 0) return dosError::kOk;
  ++bufferPos_;
  byte = static_cast<std::uint8_t>(b);
  return dosError::kOk;
}

int TextFile::write(std::string_view text) {
  if (!isOpen()) return dosError::kFileNotOpen;
  if (!writing_) return dosError::kNotOpenForOutput;
  return guarded([&]() -> int {
    if (text.size() >= kTextBuffer) {
      // Larger than the buffer: what is buffered, then the text as it is.
      if (int r = flush()) return r;
      return file_.write(text.data(), text.size());
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    buffer_.insert(buffer_.end(), bytes, bytes + text.size());
    return buffer_.size() >= kTextBuffer ? flush() : 0;
  });
}

int TextFile::writeLine(std::string_view text) {
  if (int r = write(text)) return r;
  return write("\r\n");
}

int TextFile::flush() {
  if (!isOpen()) return dosError::kFileNotOpen;
  if (!writing_) return dosError::kNotOpenForOutput;
  if (buffer_.empty()) return 0;
  int r = file_.write(buffer_.data(), buffer_.size());
  // Emptied even after a failed write, so close() does not try the same text again.
  buffer_.clear();
  return r;
}

}  // namespace kivo
