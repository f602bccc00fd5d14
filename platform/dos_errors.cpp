// The DOS error numbers for host errors, and the host path helpers they use.
#include "platform/dos_errors.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_host_paths.h"

namespace kivo {

std::string parentOf(const std::string& host) {
  std::size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

bool isDirectoryPath(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int missingError(const std::string& host) {
  return isDirectoryPath(parentOf(host)) ? dosError::kFileNotFound : dosError::kPathNotFound;
}

int errorFor(int err, IoOp op, const std::string& host) { return dosErrorForPath(err, op, host); }

bool existsExact(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int dosErrorForPath(int err, IoOp op, const std::string& hostPath) {
  if (err == ENOENT) return missingError(hostPath);
  return dosErrorFromErrno(err, op);
}

std::string hostParentOf(const std::string& hostPath) { return parentOf(hostPath); }

int dosErrorFromErrno(int err, IoOp op) {
  switch (err) {
    case 0:
      return dosError::kOk;
    case ENOENT:
      return dosError::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return dosError::kAccessDenied;
    case EBADF:
      return dosError::kInvalidHandle;
    case ENOMEM:
      return dosError::kNotEnoughMemory;
    case EXDEV:
      return dosError::kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dosError::kDiskWrite;
    default:
      break;
  }
  switch (op) {
    case IoOp::Read:
      return dosError::kDiskRead;
    case IoOp::Write:
    case IoOp::Close:
      return dosError::kDiskWrite;
    default:
      return dosError::kAccessDenied;
  }
}

}  // namespace kivo
