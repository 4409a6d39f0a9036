// The serial kit: buffered, interrupt-style access to up to four ports.
// Port index 0..3 is COM1..COM4. Every operation takes the port first and
// returns a signed 16-bit value, negative on failure. Received bytes gather
// in the port's receive ring and queued bytes leave from its transmit ring
// in the background (a service thread in real time, the clock's steps in
// virtual time); the operations on the rings (serread, serwrite, serrxcount,
// serbufstate, sermodem) touch memory only and cost no system call, but for
// a lone byte written with nothing queued (see serwrite).
//
// Every operation on a port that is not open answers SER_NOTOPEN, and one
// outside 0..16 SER_BADPORT. After a failure serreason() says why in words.
#pragma once

#include <cstdint>

#include "serial/errors.h"  // SER_BADPORT .. SER_CONFLICT, SER_NOCAUSE .. SER_DENIED

// The ring operations' own answers, which are no failure of the port.
constexpr int16_t SER_NONE = -1;  // serread: no byte waits
constexpr int16_t SER_FULL = -1;  // serwrite: the transmit ring has no room

// serbufstate's questions.
constexpr int SER_TXEMPTY = 5;  // 1 when the bytes are all on the line
constexpr int SER_TXFULL = 6;   // 1 when the transmit ring takes no more

// sermodem's lines.
constexpr int SER_CTS = 5;
constexpr int SER_DSR = 6;
constexpr int SER_CD = 7;
constexpr int SER_RI = 8;

// Open the port: mode 3 (interrupt-driven receive and transmit), buffer
// sizes in bytes, parity 0 none, 1 odd, 2 even, 3 space, 4 mark; dtr and rts
// 1 on, 0 off. The device is claimed for this program alone. 0, or
// SER_ALREADYOPEN, SER_BADBUFFER, SER_BADPARAM (mode or line not taken,
// by the kit or the device), SER_NOMEMORY, SER_NODEVICE (nothing mapped,
// missing, busy, not permitted: serreason() says which, and sercause()
// tells busy and not permitted).
int16_t asiopen(int port, int mode, int rxsize, int txsize, long baud, int parity, int stopbits,
                int databits, int dtr, int rts);
// Claim the port for polled use (mode 0): the line as the device has it,
// RTS and DTR off. Fails as asiopen does.
int16_t serattach(int port, int mode, int rxsize, int txsize);
// New line settings for an open port: 0, or SER_BADPARAM with the line as
// it was.
int16_t sersetline(int port, long baud, int parity, int stopbits, int databits);
// Queue a byte: 0, or SER_FULL when the transmit ring has no room. A lone
// byte (none written in the last millisecond) with nothing queued and no
// hold on goes to the device in this call, where the device takes it so.
int16_t serwrite(int port, int byte);
// Next received byte 0..255, or SER_NONE when none waits.
int16_t serread(int port);
// Runs: the same rings, many bytes a call. Where the service sleeps, a
// call with nothing queued and no hold on writes the caller's bytes to the
// device itself, as many as it takes at once (a device with a queue of its
// own, about 10 ms of the line), and queues the rest; a call that fills
// the transmit ring or finds the receive ring empty moves the bytes to or
// from the device itself; the service is woken only where the device
// would block.
// Up to `n` bytes queued, in order: the count (0 when the ring is full), or
// a failure of the port.
int32_t serwriteblock(int port, const uint8_t* buf, int32_t n);
// Up to `max` received bytes, in order, into `buf`: the count (0 when none
// waits), or a failure of the port.
int32_t serreadblock(int port, uint8_t* buf, int32_t max);
// When byte `i` of the run the last serreadblock gave came into the kit:
// the time (the clock's nanoseconds, as the trace counts them) of the
// device read that brought it. Memory only; the present time where none
// is known.
int64_t serarrival(int port, int32_t i);
// Bytes waiting in the receive ring (at most 32767).
int16_t serrxcount(int port);
// which SER_TXEMPTY or SER_TXFULL: 1 yes, 0 no; anything else SER_BADPARAM.
int16_t serbufstate(int port, int which);
// now 0 (the current state); which SER_CTS, SER_DSR, SER_CD or SER_RI: 1 on,
// 0 off (a device without modem lines reads off), else SER_BADPARAM. The
// states are the service's last look, at most about 10 ms old.
int16_t sermodem(int port, int now, int which);
// Set the line; return its previous state (1 on, 0 off).
int16_t sersetrts(int port, int on);
int16_t sersetdtr(int port, int on);
// Internal loopback where the device offers it: 0, or SER_BADPARAM (it has
// none), SER_NODEVICE (it has gone).
int16_t serloopback(int port, int on);
// Stop or restart moving bytes (1 receive, 2 transmit, 3 both); buffered
// bytes stay. 0, or SER_BADPARAM for another `which`.
int16_t serhold(int port, int which);
int16_t serresume(int port, int which);
// Polled I/O after serattach: 0 when written, SER_TIMEOUT when the
// transmitter stays busy for 4 ticks; a byte, or SER_TIMEOUT at once when
// none is ready.
int16_t serpollwrite(int port, int byte);
int16_t serpollread(int port);
// Close the port once its queued bytes are on the line (or a time the line
// needs has passed), and give the device back as it was found. port -1
// closes every open port.
int16_t serclose(int port);
// Close every port and end the program with `code`.
[[noreturn]] void serexit(int code);

// Linux additions.

// Why the last failing operation failed, in words ("" when nothing to say).
const char* serreason();
// The same failure's cause, where the device told one: SER_BUSY (another
// program holds the device; serreason() names it where known), SER_DENIED
// (the user may not open it); SER_NOCAUSE for any other failure. Told with
// every serreason(), so that the two speak of the same failure: decide on
// this, never on the words.
int16_t sercause();
// How many COM names have a device behind them (for the port diagnostic).
int serportsfound();
// What is behind COM<port+1>: 2 a device, there now (looked up, never
// opened: it may still fail to open); 1 a device path that is not there
// now, or a usb: name that matches no device or more than one (then
// serreason() says which); 0 nothing is mapped, or the index is outside
// COM1..COM4.
int serportmapped(int port);
// COM<port+1> is the device `spec` for this run (a path, "loop",
// "cable:NAME", "rfc2217://HOST:PORT"), in place of whatever the map gives;
// the loopback fallback no longer applies. The other COM names keep theirs.
void serusedevice(int port, const char* spec);
// Whether `spec` is a device name of a kind the kit knows: "loop",
// "cable:NAME", "rfc2217://...", "usb:..." and "usb-path:...", or anything
// holding '/' (a path). Looks at nothing but the name.
bool serisportkind(const char* spec);
// Whether `spec` names a USB device by what it is (usb:SERIAL, usb:VID:PID,
// usb:VID:PID:SERIAL, usb-path:LOCATION): looked up at every open, at
// whatever tty it has then.
bool seridentityname(const char* spec);
// COM1 is the loopback plug because nothing was mapped and no serial device
// was found (the Communication Display says so once).
bool serloopfallback();
// The state of an open port's device, as serstate() tells it.
constexpr int16_t SER_PORTOPEN = 0;   // open and working
constexpr int16_t SER_UNPLUGGED = 1;  // gone: waiting for its path to come back
constexpr int16_t SER_BACK = 2;       // came back and was opened again
constexpr int16_t SER_INUSE = 3;      // back, but another program holds it (SER_BUSY)
// The state, or SER_NOTOPEN / SER_BADPORT.
int16_t serstate(int port);
// A count that grows with every change of the port's state or line errors,
// so a status line redraws only when something changed.
uint32_t sernews(int port);
// The device behind COM<port+1> as the map gives it ("loop", a path,
// "cable:NAME", "rfc2217://HOST:PORT"); "" when nothing is mapped.
const char* serdevicespec(int port);
// Where an open port named by what it is (usb:...) stands now, "/dev/ttyUSB1";
// "" for any other port. Valid until the next call.
const char* serdevicewhere(int port);
// The line's errors on the port since it was opened: framing, parity,
// overrun and breaks, each counted by the device where it can tell.
struct SerLineErrors {
  uint32_t framing, parity, overrun, breaks;
};
int16_t sererrors(int port, SerLineErrors& out);
// Send a break of about `ms` milliseconds: 0, SER_BADPARAM where the
// device cannot, SER_NODEVICE when it has gone.
int16_t serbreak(int port, int ms);
// Whether the port's device can loop internally (no byte leaves the line).
bool sercanloop(int port);
// Trace the line to the file at `path` (appended to, with a new header):
// every byte each way, modem lines, line settings, holds, errors, unplug
// and return, with times. 0, or SER_BADPARAM with serreason() when the file
// cannot be opened or is refused (no regular file, another user's link, a
// file of the kernel: base/openrules.h). Give it before any port opens.
int16_t sertrace(const char* path);
// Whether sertrace(path) would take the file, creating and opening nothing:
// 0, or SER_BADPARAM with serreason(). A start refuses a bad trace before it
// takes the terminal, and makes the file only once it has.
int16_t sertracecheck(const char* path);
// Why the trace file could not be written ("" while it goes well).
const char* sertracefailed();
