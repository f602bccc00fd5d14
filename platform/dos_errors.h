// The DOS file layer's errors: the DOS error numbers every failure is
// reported with, and the host paths they are judged on.
//
// Error mechanism: every operation returns an `int` DOS error number, 0 for
// success (table below). Nothing here throws; callers decide whether a
// failure is fatal (platform/fatal_io.h).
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

#include <string>

namespace kivo {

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

}  // namespace kivo
