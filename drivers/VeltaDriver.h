/* Entry points of the seven interface driver libraries RBSER.DLL, RB310.DLL, RB320.DLL,
 * RB330.DLL, RB340.DLL, RBMOD.DLL and RB350.DLL (ELF shared objects despite the names on Linux,
 * DLLs exporting the plain names on Windows, where the device rules differ: see below).
 *
 * Every library exports seven functions named after its stem with C linkage. Arguments are
 * 32-bit integers or pointers to them; the result is 0 on success or one of the error codes
 * below. A handle is a small non-zero index into a table inside the library, never a pointer;
 * a library serves several handles at once. One handle is used by one thread at a time.
 *
 * <STEM>_Version()
 *     Gives the library version (kVeltaDriverVersion). Never called by the program.
 *
 * _Init, by library:
 *     RBSER_Init(handle*, word0, device), RBMOD_Init(handle*, word0, device)
 *         word0: COM port number n (low 16 bits); n = 0 is refused (deNoDevice). Opens
 *         $VELTA_COM<n>, else device, else /dev/ttyS<n-1>.
 *     RB310_Init(handle*, word0, device)
 *         word0: I/O base address b of the ISA card (low 16 bits). Opens $VELTA_RB310, else
 *         device, else the /dev/ttyS* whose /sys/class/tty/ttyS*\/port is b.
 *     RB320_Init(handle*, device)
 *         Opens $VELTA_RB320, else device.
 *     RB330_Init(handle*, device)
 *         Opens $VELTA_RB330, else device, else the first of /dev/ttyUSB*, then of /dev/ttyACM*.
 *     RB340_Init(handle*, block16, ipText)
 *         block16[1]: UDP port 1..65535; block16[2]: UDP time-out in ms, bounding the wait for
 *         every reply (0: the wait time of _SetConfig is used); block16[3]: IP version, only 4
 *         is served (else deNotAvailable). block16[0] carries nothing. ipText: the converter's
 *         IPv4 address as a zero-ended Windows-1250 text beside the block, read only during the
 *         call; anything else than an IPv4 address gives deBadIpAddress.
 *     RB350_Init(handle*, block16, device)
 *         block16[3]: EUART index 0..3; opens $VELTA_RB350_1 .. $VELTA_RB350_4, else device.
 *     device: the path of the serial device the program chose for this link, a zero-ended
 *     Windows-1250 text beside the word or block like ipText, read only during the call; null
 *     or empty for none. The order is the same for every serial kind: the kind's environment
 *     variable when set, then device, then the kind's own rule. The path is kept as given (a
 *     by-id link is not resolved), so that a reopen after an unplug finds the device again.
 *     The device must be a terminal (serial port or pseudo-terminal). It is opened for this
 *     handle alone: TIOCEXCL and an advisory flock(LOCK_EX); a device another program (or
 *     another handle) holds gives deBusy, whose text names the holder when /proc/locks tells.
 *     Low-latency delivery is asked for (ASYNC_LOW_LATENCY; a refusal is ignored). It is set to
 *     9600 Bd, 8 data bits, 2 stop bits (RBMOD: no parity, 2 stop bits) and a wait time of
 *     1000 ms until _SetConfig. On success *handle holds the new handle; on failure it is not
 *     written.
 *     Errors: deBadArgument, deTooManyLinks, deNoDevice, deOpenFailed, deAccessDenied, deBusy,
 *     deNotTerminal, deLineSetup, deBadIpAddress, deSocket, deNotAvailable.
 *
 * <STEM>_SetConfig(handle, rate, waitTime, stopBits)           all but RBMOD
 * RBMOD_SetConfig(handle, rate, waitTime, stopBits, parityCode)
 *     rate in Bd; waitTime in ms bounds the wait for a whole reply, counted from the end of
 *     sending; stopBits 1 or 2 (RBMOD takes 1 with parity and 2 without, whatever is passed);
 *     parityCode 0 none, 1 even, 2 odd. RB340 keeps rate and stop bits for _GetConfig only.
 *     Errors: deBadHandle, deBadSpeed (no such line speed), deBadArgument, deLineSetup,
 *     deDisconnected (the device is still away; see _Send).
 *
 * <STEM>_GetConfig(handle, rate*, waitTime*, stopBits*)        all but RBMOD
 * RBMOD_GetConfig(handle, rate*, waitTime*, stopBits*, parityCode*)
 *     Gives back what _SetConfig set. Errors: deBadHandle, deBadArgument.
 *
 * <STEM>_Send(handle, request, reply, d1*, error*)             all but RBMOD
 *     request: the 8-byte frame (address, command, Param, D1..D5), one byte a word. One
 *     exchange, nothing retried. On success reply words 0..3 are D2..D5 of the reply frame and
 *     *d1 its D1. On failure reply is not written and *d1 is 0. *error gets the result too.
 * RBMOD_Send(handle, request, count, reply, extra*, error*)
 *     request: 12 words (address, 69, 0, 8, the frame); count must be 12. On success reply
 *     words 0..13 hold every reply byte (word 7 D1, words 8..11 D2..D5, 12..13 the CRC) and
 *     *extra the number of reply bytes; on failure reply is not written and *extra is 0.
 *     Errors of both forms: deBadHandle, deBadArgument, deTimeout, deShortReply, deBadCrc,
 *     deWrongEcho, deBadReply, deWriteFailed, deReadFailed, deUnknownCommand, deOutOfRange,
 *     deMemoryWrite, deRefused, deConnectionRefused (RB340), deMb* (RBMOD); on a serial line
 *     also deDisconnected, deBusy, deAccessDenied, deNotTerminal.
 *
 *     The wait time is the module's: on a serial line (all but RB340) its reply must be off
 *     the line by end of sending + waitTime, and the device may hand it on later by its
 *     delivery margin, so the reply is waited for until end of sending + waitTime + margin.
 *     The margin is how late the device hands a received byte on: the USB converter's latency
 *     timer + 1 ms where sysfs tells it (1 ms + 1 ms once low-latency delivery was granted);
 *     what _SetMargin stated; else learned from the replies (a pseudo-terminal too, which may
 *     be a relay to a converter elsewhere). It starts at 16 ms (a USB converter's usual
 *     latency timer), on a pseudo-terminal at 0; after six whole replies it follows how much
 *     their last bytes' lateness after their own line time spreads over the last 32: a spread
 *     under 2 ms is a line that hands bytes on at once and is the margin; a wider one gives
 *     max(16 ms, spread x 1.25 + 1 ms). A reply that came after it was given up (found
 *     waiting before the next request, or taken as that request's foreign reply) makes
 *     16 ms the least margin from then on.
 *
 *     A silent address on a serial line. A reply can only complete in time if its first byte
 *     is in by
 *         end of sending + waitTime + margin - line time of (shortest reply - 1) characters
 *     where the shortest reply is 10 bytes on ORBIS-2 and 5 (an exception) on Modbus RTU, a
 *     character is 11 bits at the line speed (a byte is in once its last bit is). When no
 *     byte has come by then, _Send gives deTimeout at once instead of waiting out the wait
 *     time: a reply that would have completed in time is never failed this way. A bus scan
 *     sets a short wait time (reply line time plus an allowance), so a silent address costs
 *     about the request's line time plus that allowance and the margin.
 *
 *     Late replies on a serial line (all but RB340). ORBIS-2 and Modbus RTU carry no
 *     transaction number, so a reply that comes after the wait time would look like the reply
 *     to the next request with the same address and command. A reply whose first byte comes
 *     up to three wait times after the end of its request is never taken for a later
 *     request's: after an exchange that failed with deTimeout, deShortReply, deBadCrc,
 *     deWrongEcho, deBadReply, deReadFailed or deWriteFailed, the next request to the same
 *     module address with the same command is not sent before
 *         end of the failed request's sending + 3 x waitTime
 *           + line time of the longest reply (10 bytes ORBIS-2, 14 Modbus RTU) + margin
 *           + waitTime
 *     (the margin as for a silent address above; the last wait time is an allowance for a
 *     loaded computer on either side handing the reply on later than the module sent it; a
 *     request that could not be sent counts from the moment it was to go), nor before the
 *     line has been quiet for the wait time since the last byte that arrived; bytes arriving
 *     meanwhile are discarded. If the line is not quiet within four wait times after that
 *     point the request is not sent and gives deTimeout. A request to another address or
 *     with another command is not held back: the echo of address and command (all that a
 *     reply frame echoes) tells its reply apart. Without a failure nothing is held back. A
 *     reply later than three wait times is not covered. Over UDP the transaction number does
 *     this job: a datagram with another number is dropped however late it comes.
 *
 *     Unplugging (serial kinds): a hang-up, EIO or ENXIO on the line gives deDisconnected and
 *     closes the device at once (so a USB converter plugged in again gets its old name). The
 *     next _Send or _SetConfig opens the same path again, with the same line settings, and
 *     goes on if the device is back; while it is away it gives deDisconnected again.
 *
 * <STEM>_SetMargin(handle, marginUs)                           optional
 *     States the delivery margin of a serial link in microseconds (0 .. 1000000), for a
 *     device whose delay the user knows; a negative value goes back to the system's or the
 *     learned margin. Errors: deBadHandle, deBadArgument, deNotAvailable (RB340).
 *
 * <STEM>_GetMargin(handle, marginUs*, source*)                 optional
 *     The delivery margin now, in microseconds, and where it comes from: 0 the system, 1
 *     stated, 2 not learned yet (where it started), 3 learned from the replies, 4 learned,
 *     and a reply came after it was given up (the line holds bytes back).
 *     Errors: deBadHandle, deBadArgument, deNotAvailable (RB340).
 *
 * <STEM>_Done(handle*)
 *     Closes the link, releases its device or socket and sets *handle to 0. A serial
 *     device gets back the terminal settings it had when _Init opened it (a console or a
 *     pseudo-terminal is not left in raw mode).
 *     Errors: deBadHandle, deBadArgument.
 *
 * <STEM>_Error(code, buffer)
 *     Writes the Czech text for code into buffer, Windows-1250, one character a word from word
 *     0, zero-ended, at most 99 characters. The text of a failed open names the device and the
 *     system's reason; so does the text of deLineSetup, deWriteFailed and deReadFailed on a
 *     serial line. A detail always belongs to the last failure of its code, never to an
 *     earlier device. Gives 0, or deBadArgument for a null buffer.
 */
/* On Windows the device given and the variables are the same; the kinds' own rules are:
 *     RBSER, RBMOD: COM<n> (\\.\COM<n>).  RB310: the COM port a PC gives the I/O base (0x3F8 COM1,
 *     0x2F8 COM2, 0x3E8 COM3, 0x2E8 COM4).  RB330: the first USB serial port the device manager
 *     lists.  RB320, RB350: none (the variable or the device given).
 * A port is opened with share mode 0 (for this handle alone; another opener gets deBusy), the
 * wait for a reply is a read with a time-out by the deadline (COMMTIMEOUTS), PurgeComm drops
 * what came before a request, and the delivery margin is learned (Windows does not tell it).
 */
#ifndef VELTA_DRIVERS_VELTADRIVER_H
#define VELTA_DRIVERS_VELTADRIVER_H

#include <stdint.h>

#define kVeltaDriverVersion 105

/* Error codes shared by all seven libraries. */
enum {
    deOk = 0,
    deBadHandle = 1,    /* handle 0, unknown or already closed */
    deTooManyLinks = 2, /* the library's handle table is full */
    deNoDevice = 3,     /* no device for the settings (variable unset, COM0, card not found) */
    deOpenFailed = 4,   /* the device could not be opened; text names device and reason */
    deAccessDenied = 5, /* no permission to open the device (dialout group) */
    deNotTerminal = 6,  /* the device is not a serial port */
    deBadSpeed = 7,     /* a line speed the system cannot set */
    deLineSetup = 8,    /* the line parameters could not be set */
    /* 9 is never used: the program takes it for a failed read-back. */
    deNotAvailable = 10,   /* function or interface not available */
    deBadArgument = 11,    /* null pointer, count, stop bits, parity, port or index out of range */
    deTimeout = 12,        /* no reply byte by the deadline */
    deShortReply = 13,     /* part of a reply by the deadline */
    deBadCrc = 14,         /* the reply's CRC does not match */
    deWrongEcho = 15,      /* the reply's address or command is not the request's */
    deWriteFailed = 16,    /* the request could not be sent */
    deReadFailed = 17,     /* the line failed while waiting for the reply */
    deUnknownCommand = 18, /* module status 1 */
    deOutOfRange = 19,     /* module status 2 */
    deMemoryWrite = 20,    /* module status 3 */
    deRefused = 21,        /* any other non-zero module status */
    deMbIllegalFunction = 22, /* Modbus exception 1 */
    deMbIllegalAddress = 23,  /* Modbus exception 2 */
    deMbIllegalValue = 24,    /* Modbus exception 3 */
    deMbDeviceFailure = 25,   /* Modbus exception 4 */
    deMbException = 26,       /* any other Modbus exception */
    deBadReply = 27,          /* a Modbus reply of neither known form, or a wrong byte count */
    deBadIpAddress = 28,      /* the address text is not an IPv4 address */
    deSocket = 29,            /* the UDP socket could not be opened or connected */
    deConnectionRefused = 30, /* nothing listens on the converter's UDP port */
    deBusy = 31,              /* another program holds the serial port; text names it if known */
    deDisconnected = 32       /* the device went away (unplugged); the next _Send reopens it */
};

/* Whether, after a request that ended with code, its reply may still be on its way or was lost
 * or damaged on the way: the module may have heard the request. An unplugged device is not
 * among them (nothing of the line is left to carry a reply). */
static inline int VeltaReplyMayBeAstray(int32_t code) {
    switch (code) {
        case deTimeout:
        case deShortReply:
        case deBadCrc:
        case deWrongEcho:
        case deBadReply:
        case deReadFailed:
        case deWriteFailed:
            return 1;
        default:
            return 0;
    }
}

/* The entry point forms, as the binding holds them. */
typedef int32_t (*VeltaVersionFn)(void);
typedef int32_t (*VeltaInitWordFn)(uint32_t* handle, uint32_t word0, const char* device);
typedef int32_t (*VeltaInitPlainFn)(uint32_t* handle, const char* device);
typedef int32_t (*VeltaInitBlockFn)(uint32_t* handle, const uint32_t* block16, const char* device);
typedef int32_t (*VeltaInitLanFn)(uint32_t* handle, const uint32_t* block16, const char* ipText);
typedef int32_t (*VeltaSetConfigFn)(uint32_t handle, uint32_t rate, uint32_t waitTime,
                                    uint32_t stopBits);
typedef int32_t (*VeltaSetConfigMbFn)(uint32_t handle, uint32_t rate, uint32_t waitTime,
                                      uint32_t stopBits, uint32_t parityCode);
typedef int32_t (*VeltaGetConfigFn)(uint32_t handle, uint32_t* rate, uint32_t* waitTime,
                                    uint32_t* stopBits);
typedef int32_t (*VeltaGetConfigMbFn)(uint32_t handle, uint32_t* rate, uint32_t* waitTime,
                                      uint32_t* stopBits, uint32_t* parityCode);
typedef int32_t (*VeltaSendFn)(uint32_t handle, const uint32_t* request, uint32_t* reply,
                               uint32_t* d1, uint32_t* error);
typedef int32_t (*VeltaSendMbFn)(uint32_t handle, const uint32_t* request, uint32_t count,
                                 uint32_t* reply, uint32_t* extra, uint32_t* error);
typedef int32_t (*VeltaDoneFn)(uint32_t* handle);
typedef int32_t (*VeltaSetMarginFn)(uint32_t handle, int32_t marginUs);
typedef int32_t (*VeltaGetMarginFn)(uint32_t handle, uint32_t* marginUs, uint32_t* source);
typedef int32_t (*VeltaErrorFn)(int32_t code, uint32_t* buffer);

#if defined(VELTA_DRIVER_BUILD) && defined(_WIN32)
#define VELTA_DRIVER_API __declspec(dllexport)
#elif defined(VELTA_DRIVER_BUILD)
#define VELTA_DRIVER_API __attribute__((visibility("default")))
#else
#define VELTA_DRIVER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define VELTA_DECLARE_COMMON(STEM)                                                 \
    VELTA_DRIVER_API int32_t STEM##_Version(void);                                 \
    VELTA_DRIVER_API int32_t STEM##_Done(uint32_t* handle);                        \
    VELTA_DRIVER_API int32_t STEM##_Error(int32_t code, uint32_t* buffer);         \
    VELTA_DRIVER_API int32_t STEM##_SetMargin(uint32_t handle, int32_t marginUs);  \
    VELTA_DRIVER_API int32_t STEM##_GetMargin(uint32_t handle, uint32_t* marginUs, \
                                              uint32_t* source);

#define VELTA_DECLARE_ORBIS(STEM)                                                                  \
    VELTA_DECLARE_COMMON(STEM)                                                                     \
    VELTA_DRIVER_API int32_t STEM##_SetConfig(uint32_t handle, uint32_t rate, uint32_t waitTime,   \
                                              uint32_t stopBits);                                  \
    VELTA_DRIVER_API int32_t STEM##_GetConfig(uint32_t handle, uint32_t* rate, uint32_t* waitTime, \
                                              uint32_t* stopBits);                                 \
    VELTA_DRIVER_API int32_t STEM##_Send(uint32_t handle, const uint32_t* request,                 \
                                         uint32_t* reply, uint32_t* d1, uint32_t* error);

VELTA_DECLARE_ORBIS(RBSER)
VELTA_DECLARE_ORBIS(RB310)
VELTA_DECLARE_ORBIS(RB320)
VELTA_DECLARE_ORBIS(RB330)
VELTA_DECLARE_ORBIS(RB340)
VELTA_DECLARE_ORBIS(RB350)
VELTA_DECLARE_COMMON(RBMOD)

VELTA_DRIVER_API int32_t RBSER_Init(uint32_t* handle, uint32_t word0, const char* device);
VELTA_DRIVER_API int32_t RB310_Init(uint32_t* handle, uint32_t word0, const char* device);
VELTA_DRIVER_API int32_t RB320_Init(uint32_t* handle, const char* device);
VELTA_DRIVER_API int32_t RB330_Init(uint32_t* handle, const char* device);
VELTA_DRIVER_API int32_t RB340_Init(uint32_t* handle, const uint32_t* block16, const char* ipText);
VELTA_DRIVER_API int32_t RB350_Init(uint32_t* handle, const uint32_t* block16, const char* device);
VELTA_DRIVER_API int32_t RBMOD_Init(uint32_t* handle, uint32_t word0, const char* device);
VELTA_DRIVER_API int32_t RBMOD_SetConfig(uint32_t handle, uint32_t rate, uint32_t waitTime,
                                         uint32_t stopBits, uint32_t parityCode);
VELTA_DRIVER_API int32_t RBMOD_GetConfig(uint32_t handle, uint32_t* rate, uint32_t* waitTime,
                                         uint32_t* stopBits, uint32_t* parityCode);
VELTA_DRIVER_API int32_t RBMOD_Send(uint32_t handle, const uint32_t* request, uint32_t count,
                                    uint32_t* reply, uint32_t* extra, uint32_t* error);

#ifdef __cplusplus
}
#endif

#endif
