/*
 * Translates between system error numbers and the program's Reason values, and reads or clears the
 * calling thread's last error. ReasonOf and ErrorOf search the same table in opposite directions:
 * several numbers fold into one reason, but a reason goes back to a single number. The round trip
 * therefore loses detail: ERROR_SHARING_VIOLATION becomes Reason::Busy, and Busy comes back as
 * ERROR_BUSY. The order of rows within a reason matters for that way back, while the order of the
 * reasons among themselves does not.
 */
#include "platform/Error.h"

#include <windows.h>
#include <winsock2.h>

#include "platform/ErrorNames.h"
#include "platform/windows/Text.h"

namespace velta::platform {

namespace {

// Win32 and Winsock codes share one number space (Winsock's start at 10000). The first row of
// a reason is its number in ErrorOf.
constexpr NamedError kNamed[] = {
    {ERROR_FILE_NOT_FOUND, Reason::NotFound},
    {ERROR_PATH_NOT_FOUND, Reason::NotFound},
    {ERROR_INVALID_DRIVE, Reason::NotFound},
    {ERROR_BAD_NETPATH, Reason::NotFound},
    {ERROR_ACCESS_DENIED, Reason::AccessDenied},
    {ERROR_PRIVILEGE_NOT_HELD, Reason::AccessDenied},
    {WSAEACCES, Reason::AccessDenied},
    {ERROR_BUSY, Reason::Busy},
    {ERROR_SHARING_VIOLATION, Reason::Busy},
    {ERROR_PIPE_BUSY, Reason::Busy},
    {ERROR_DIRECTORY_NOT_SUPPORTED, Reason::IsFolder},
    {ERROR_DIRECTORY, Reason::NotFolder},
    {windows::kNotTerminalError, Reason::NotTerminal},
    {ERROR_IO_DEVICE, Reason::InputOutput},
    {ERROR_GEN_FAILURE, Reason::InputOutput},
    {ERROR_READ_FAULT, Reason::InputOutput},
    {ERROR_WRITE_FAULT, Reason::InputOutput},
    {ERROR_CRC, Reason::InputOutput},
    {ERROR_DISK_FULL, Reason::NoSpace},
    {ERROR_HANDLE_DISK_FULL, Reason::NoSpace},
    {ERROR_DISK_QUOTA_EXCEEDED, Reason::QuotaExceeded},
    {ERROR_WRITE_PROTECT, Reason::ReadOnly},
    {ERROR_CANT_RESOLVE_FILENAME, Reason::TooManyLinks},
    {ERROR_FILENAME_EXCED_RANGE, Reason::NameTooLong},
    {WSAENAMETOOLONG, Reason::NameTooLong},
    {ERROR_DEVICE_NOT_CONNECTED, Reason::NotConnected},
    {ERROR_NOT_READY, Reason::NotConnected},
    {ERROR_DEV_NOT_EXIST, Reason::NotConnected},
    {ERROR_BAD_COMMAND, Reason::NotConnected},
    {ERROR_DEVICE_REMOVED, Reason::NotConnected},
    {ERROR_NO_SUCH_DEVICE, Reason::NotConnected},
    {WSAEWOULDBLOCK, Reason::TryAgain},
    {ERROR_LOCK_VIOLATION, Reason::TryAgain},
    {ERROR_NOT_ENOUGH_MEMORY, Reason::OutOfMemory},
    {ERROR_OUTOFMEMORY, Reason::OutOfMemory},
    {WSAENOBUFS, Reason::OutOfMemory},
    {ERROR_TOO_MANY_OPEN_FILES, Reason::TooManyFiles},
    {WSAEMFILE, Reason::TooManyFiles},
    {WSAENETUNREACH, Reason::NetworkUnreachable},
    {ERROR_NETWORK_UNREACHABLE, Reason::NetworkUnreachable},
    {WSAEHOSTUNREACH, Reason::HostUnreachable},
    {ERROR_HOST_UNREACHABLE, Reason::HostUnreachable},
    {WSAEADDRNOTAVAIL, Reason::AddressUnavailable},
    {ERROR_INVALID_PARAMETER, Reason::Invalid},
    {ERROR_INVALID_FUNCTION, Reason::Invalid},
    {ERROR_INVALID_NAME, Reason::Invalid},
    {WSAEINVAL, Reason::Invalid},
    {WSAETIMEDOUT, Reason::TimedOut},
    {ERROR_TIMEOUT, Reason::TimedOut},
    {WAIT_TIMEOUT, Reason::TimedOut},
    {ERROR_SEM_TIMEOUT, Reason::TimedOut},
    {ERROR_FILE_TOO_LARGE, Reason::TooBig},
    {WSAEINTR, Reason::Interrupted},
    {ERROR_OPERATION_ABORTED, Reason::Interrupted},
    {ERROR_ALREADY_EXISTS, Reason::Exists},
    {ERROR_FILE_EXISTS, Reason::Exists},
    {ERROR_BROKEN_PIPE, Reason::BrokenPipe},
    {WSAESHUTDOWN, Reason::BrokenPipe},
    {ERROR_NO_DATA, Reason::BrokenPipe},
    {ERROR_ARITHMETIC_OVERFLOW, Reason::OutOfRange},
    {WSAECONNREFUSED, Reason::ConnectionRefused},
    {ERROR_CONNECTION_REFUSED, Reason::ConnectionRefused},
    {WSAECONNRESET, Reason::ConnectionReset},
    {ERROR_NETNAME_DELETED, Reason::ConnectionReset},
    {WSAECONNABORTED, Reason::ConnectionAborted},
    {ERROR_CONNECTION_ABORTED, Reason::ConnectionAborted},
    {WSAENOTCONN, Reason::SocketNotConnected},
    {WSAENETDOWN, Reason::NetworkDown},
    {ERROR_INVALID_HANDLE, Reason::BadHandle},
    {WSAENOTSOCK, Reason::BadHandle},
    {WSAEBADF, Reason::BadHandle},
    {ERROR_NOT_SUPPORTED, Reason::NotSupported},
    {WSAEOPNOTSUPP, Reason::NotSupported},
};

}  // namespace

// Takes a number from GetLastError or from WSAGetLastError without being told which, because the
// table holds both kinds: ERROR_ACCESS_DENIED (5) and WSAEACCES (10013) both give
// Reason::AccessDenied.
Reason ReasonOf(int error) { return ReasonIn(kNamed, error); }

// ERROR_IO_DEVICE is handed along for a reason that has no row. It is in the table itself, so
// ReasonOf reads it back as Reason::InputOutput.
int ErrorOf(Reason reason) { return ErrorIn(kNamed, reason, ERROR_IO_DEVICE); }

// Winsock's last error is the thread's own.
int LastError() { return static_cast<int>(GetLastError()); }

// A call that succeeds need not reset the last error, so an old number can outlive the failure it
// belonged to. Clear it before a call whose result alone does not tell failure from success, and
// read LastError right after that call.
void ClearLastError() { SetLastError(0); }

}  // namespace velta::platform
