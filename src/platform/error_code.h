#pragma once

// Windows error values the rest of the system names, with their usual English texts, and the
// mapping from errno. Values are the Win32 ones so that traces and protocol fields that carry
// them keep their meaning.

#include <cstdint>
#include <string>
#include <system_error>

namespace platform {

enum class WinError : uint32_t {
  Success = 0,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  NotEnoughMemory = 8,
  InvalidData = 13,
  WriteFault = 29,
  ReadFault = 30,
  GenFailure = 31,
  SharingViolation = 32,
  HandleEof = 38,
  NotSupported = 50,
  NetnameDeleted = 64,
  FileExists = 80,
  InvalidParameter = 87,
  BrokenPipe = 109,
  DiskFull = 112,
  SemTimeout = 121,
  InsufficientBuffer = 122,
  AlreadyExists = 183,
  FileTooLarge = 223,
  OperationAborted = 995,
  IoPending = 997,
  ConnectionRefused = 1225,
  NetworkUnreachable = 1231,
  HostUnreachable = 1232,
  ConnectionAborted = 1236,
  Timeout = 1460,
};

/// A short English text for the value ("Access is denied."); unknown values give
/// "Unknown error <n>.".
std::string FormatWinError(WinError error);

/// The closest value for an errno. EEXIST gives FileExists (what an exclusive create reports);
/// ECONNRESET gives NetnameDeleted (what a reset connection completes with); ECANCELED gives
/// OperationAborted. An errno without a counterpart gives GenFailure.
WinError FromErrno(int err);

/// FromErrno for codes whose condition is an errno (system and generic categories, and any
/// category mapping to them); GenFailure for others, Success for no error.
WinError FromErrorCode(const std::error_code& ec);

}  // namespace platform
