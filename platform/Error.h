// Why a call of the operating system failed. A failure travels as the system's own error number
// (0 for success); the program asks for its reason by name, so that each system maps its own
// numbers onto the same names.
#pragma once

namespace velta::platform {

enum class Reason {
    None,           // success
    NotFound,       // no such file or device
    AccessDenied,   // no permission (either kind)
    Busy,           // in use by another program
    IsFolder,       // a folder where a file was wanted
    NotFolder,      // a part of the path is no folder
    NotTerminal,    // no terminal (serial port)
    InputOutput,    // input and output failed
    NoSpace,        // the disk is full
    QuotaExceeded,  // the disk quota is used up
    ReadOnly,       // a read-only file system
    TooManyLinks,   // too many symbolic links on the way
    NameTooLong,    // a name too long
    NotConnected,   // no device behind the node
    TryAgain,       // not now: would block, or a lock is held by another
    OutOfMemory,    // no memory
    TooManyFiles,   // no more open files for the process or the system
    NetworkUnreachable,
    HostUnreachable,
    AddressUnavailable,
    Invalid,             // not allowed for what the path names (a device, say)
    TimedOut,            // nothing came within the wait
    TooBig,              // a file larger than allowed
    Interrupted,         // a signal came first
    Exists,              // already there
    BrokenPipe,          // the reader went away
    OutOfRange,          // a number out of its type's range
    ConnectionRefused,   // nobody listens at the far end
    ConnectionReset,     // the far end dropped the connection
    ConnectionAborted,   // the connection was given up on this side
    SocketNotConnected,  // a socket without its connection
    NetworkDown,         // the network interface is down
    BadHandle,           // no open descriptor, or one not open for this use
    NotSupported,        // the system does not offer it (a USBTMC device on Windows)
    Other,               // a number without a name here
};

// The reason of a system error number: None for 0, Other for a number without a name.
Reason ReasonOf(int error);

// The system's error number for a reason the program states itself (a device refused as
// Invalid, a lock not got in time as TryAgain); 0 for None.
int ErrorOf(Reason reason);

// Whether error is a failure of that reason.
inline bool Is(int error, Reason reason) { return error != 0 && ReasonOf(error) == reason; }

// The error number of the calling thread's last failed call (errno), and clearing it before a
// call that reports a failure only there.
int LastError();
void ClearLastError();

}  // namespace velta::platform
