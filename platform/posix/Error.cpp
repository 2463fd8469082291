/*
 * Translates between errno values and the program's own reasons, both ways through one table, and
 * reads or clears errno itself. Numbers sharing a reason collapse into one, so a round trip can
 * change the number: EPERM becomes AccessDenied and comes back as EACCES.
 */
#include "platform/Error.h"

#include <cerrno>

#include "platform/ErrorNames.h"

namespace velta::platform {

namespace {

// The first row of a reason is its number in ErrorOf.
constexpr NamedError kNamed[] = {
    {ENOENT, Reason::NotFound},
    {EACCES, Reason::AccessDenied},
    {EPERM, Reason::AccessDenied},
    {EBUSY, Reason::Busy},
    {EISDIR, Reason::IsFolder},
    {ENOTDIR, Reason::NotFolder},
    {ENOTTY, Reason::NotTerminal},
    {EIO, Reason::InputOutput},
    {ENOSPC, Reason::NoSpace},
    {EDQUOT, Reason::QuotaExceeded},
    {EROFS, Reason::ReadOnly},
    {ELOOP, Reason::TooManyLinks},
    {ENAMETOOLONG, Reason::NameTooLong},
    {ENXIO, Reason::NotConnected},
    {ENODEV, Reason::NotConnected},
    {EAGAIN, Reason::TryAgain},
    {EWOULDBLOCK, Reason::TryAgain},
    {ENOMEM, Reason::OutOfMemory},
    {EMFILE, Reason::TooManyFiles},
    {ENFILE, Reason::TooManyFiles},
    {ENETUNREACH, Reason::NetworkUnreachable},
    {EHOSTUNREACH, Reason::HostUnreachable},
    {EADDRNOTAVAIL, Reason::AddressUnavailable},
    {EINVAL, Reason::Invalid},
    {ETIMEDOUT, Reason::TimedOut},
    {EFBIG, Reason::TooBig},
    {EINTR, Reason::Interrupted},
    {EEXIST, Reason::Exists},
    {EPIPE, Reason::BrokenPipe},
    {ERANGE, Reason::OutOfRange},
    {ECONNREFUSED, Reason::ConnectionRefused},
    {ECONNRESET, Reason::ConnectionReset},
    {ECONNABORTED, Reason::ConnectionAborted},
    {ENOTCONN, Reason::SocketNotConnected},
    {ENETDOWN, Reason::NetworkDown},
    {EBADF, Reason::BadHandle},
    {EOPNOTSUPP, Reason::NotSupported},
    {ENOTSUP, Reason::NotSupported},
};

}  // namespace

Reason ReasonOf(int error) { return ReasonIn(kNamed, error); }

// A reason without a row, such as Other, comes out as EIO, which ReasonOf then reads as
// InputOutput.
int ErrorOf(Reason reason) { return ErrorIn(kNamed, reason, EIO); }

// errno belongs to the calling thread and later calls may overwrite it, so read it right after the
// failure.
int LastError() { return errno; }

void ClearLastError() { errno = 0; }

}  // namespace velta::platform
