/*
 * Translates errno values and std::error_code objects into the WinError set, and turns a WinError
 * into an English sentence. FromErrorCode reduces its argument to an errno number and hands it to
 * FromErrno, while FormatWinError works on the result of either. The functions keep no state.
 * Several errno values share one WinError, so the original errno cannot be recovered from the
 * result.
 */
#include "platform/error_code.h"

#include <cerrno>

namespace platform {

// Each text is a full sentence ending in a full stop, and the fallback keeps that form. The switch
// has no default, which lets compilers that check enum switches point out an enumerator added
// without a text.
std::string FormatWinError(WinError error) {
  switch (error) {
    case WinError::Success: return "The operation completed successfully.";
    case WinError::FileNotFound: return "The system cannot find the file specified.";
    case WinError::PathNotFound: return "The system cannot find the path specified.";
    case WinError::TooManyOpenFiles: return "The system cannot open the file.";
    case WinError::AccessDenied: return "Access is denied.";
    case WinError::InvalidHandle: return "The handle is invalid.";
    case WinError::NotEnoughMemory: return "Not enough memory resources are available.";
    case WinError::InvalidData: return "The data is invalid.";
    case WinError::WriteFault: return "The system cannot write to the specified device.";
    case WinError::ReadFault: return "The system cannot read from the specified device.";
    case WinError::GenFailure: return "A device attached to the system is not functioning.";
    case WinError::SharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case WinError::HandleEof: return "Reached the end of the file.";
    case WinError::NotSupported: return "The request is not supported.";
    case WinError::NetnameDeleted: return "The specified network name is no longer available.";
    case WinError::FileExists: return "The file exists.";
    case WinError::InvalidParameter: return "The parameter is incorrect.";
    case WinError::BrokenPipe: return "The pipe has been ended.";
    case WinError::DiskFull: return "There is not enough space on the disk.";
    case WinError::SemTimeout: return "The semaphore timeout period has expired.";
    case WinError::InsufficientBuffer: return "The data area passed to a system call is too small.";
    case WinError::AlreadyExists: return "Cannot create a file when that file already exists.";
    case WinError::FileTooLarge: return "The file size exceeds the limit allowed.";
    case WinError::OperationAborted:
      return "The I/O operation has been aborted because of either a thread exit or an "
             "application request.";
    case WinError::IoPending: return "Overlapped I/O operation is in progress.";
    case WinError::ConnectionRefused: return "The remote computer refused the network connection.";
    case WinError::NetworkUnreachable: return "The network location cannot be reached.";
    case WinError::HostUnreachable: return "The remote system is not reachable.";
    case WinError::ConnectionAborted:
      return "The network connection was aborted by the local system.";
    case WinError::Timeout: return "This operation returned because the timeout period expired.";
  }
  // Reached by a value that matches no case. The number is printed unsigned in decimal, so an
  // unmatched 9999 gives "Unknown error 9999."
  return "Unknown error " + std::to_string(static_cast<uint32_t>(error)) + ".";
}

// Expects errno values as the C library sets them, which are positive. A negated value such as
// -ENOENT matches no case and ends up as GenFailure.
WinError FromErrno(int err) {
  switch (err) {
    case 0: return WinError::Success;
    // A missing device or address is reported like a missing file, so the text for ENODEV speaks
    // of a file.
    case ENOENT:
    case ENODEV:
    case ENXIO: return WinError::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return WinError::PathNotFound;
    case EMFILE:
    case ENFILE: return WinError::TooManyOpenFiles;
    // Permission failures, read-only file systems and directories used as files all end here; a
    // caller that must tell them apart needs the errno itself.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return WinError::AccessDenied;
    case EBADF: return WinError::InvalidHandle;
    case ENOMEM: return WinError::NotEnoughMemory;
    case EILSEQ:
    case EBADMSG:
    case EPROTO: return WinError::InvalidData;
    case EBUSY:
    case ETXTBSY: return WinError::SharingViolation;
    // Where both names have the same number, as on Linux, a second case label would be a duplicate
    // and fail to compile, so the guard drops it. Where they differ, both give NotSupported.
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOSYS: return WinError::NotSupported;
    case ECONNRESET: return WinError::NetnameDeleted;
    case EEXIST: return WinError::FileExists;
    case EINVAL: return WinError::InvalidParameter;
    case EPIPE: return WinError::BrokenPipe;
    case ENOSPC:
    case EDQUOT: return WinError::DiskFull;
    case ERANGE:
    case ENOBUFS:
    case EMSGSIZE: return WinError::InsufficientBuffer;
    case EFBIG: return WinError::FileTooLarge;
    case ECANCELED:
    // An interrupted call is reported as aborted, so code that wants to retry on EINTR has to test
    // for it before converting.
    case EINTR: return WinError::OperationAborted;
    case EINPROGRESS:
    case EALREADY:
    // EAGAIN also means that a non-blocking call could not proceed, so IoPending does not prove
    // that an operation was started. The guard below avoids a duplicate label where EWOULDBLOCK
    // equals EAGAIN.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return WinError::IoPending;
    case ECONNREFUSED: return WinError::ConnectionRefused;
    case ENETUNREACH:
    case ENETDOWN: return WinError::NetworkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WinError::HostUnreachable;
    case ECONNABORTED: return WinError::ConnectionAborted;
    case ETIMEDOUT: return WinError::Timeout;
    // Catches what has no closer match, for example EIO. ReadFault and WriteFault have texts above
    // but are not produced here, as errno does not say which direction failed.
    default: return WinError::GenFailure;
  }
}

WinError FromErrorCode(const std::error_code& ec) {
  // An error_code tests false when its value is zero, whatever its category.
  if (!ec) return WinError::Success;
  // Maps a system-specific code to its portable equivalent if there is one. On a POSIX system,
  // ENOENT in the system category becomes ENOENT in the generic category, and FromErrno then gives
  // FileNotFound.
  const std::error_condition cond = ec.default_error_condition();
  // Only values of the generic category are errno numbers. Without this check, a number from
  // another category, such as that of std::future_errc, would be read as an unrelated errno.
  if (cond.category() == std::generic_category()) return FromErrno(cond.value());
  return WinError::GenFailure;
}

}  // namespace platform
