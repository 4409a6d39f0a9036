// The serial kit: buffered, interrupt-style access to up to four ports.
// Port index 0..3 is COM1..COM4. Every operation takes the port first and
// returns a signed 16-bit value, negative on failure. Received bytes gather
// in the port's receive ring and queued bytes leave from its transmit ring
// in the background (a service thread in real time, the clock's steps in
// virtual time); the operations on the rings touch memory only.
#pragma once

#include <cstdint>

// Error codes.
constexpr int16_t SER_BADPORT = -2;     // port outside 0..16
constexpr int16_t SER_ALREADYOPEN = -3;
constexpr int16_t SER_BADBUFFER = -4;   // buffer size below 2
constexpr int16_t SER_NOMEMORY = -5;
constexpr int16_t SER_NOTOPEN = -6;
constexpr int16_t SER_BADPARAM = -7;    // line parameter not accepted
constexpr int16_t SER_TIMEOUT = -10;    // polled I/O: nothing ready / busy
constexpr int16_t SER_NODEVICE = -14;   // nothing behind the port (or busy)
constexpr int16_t SER_CONFLICT = -20;

// mode 3 (interrupt-driven receive and transmit), buffer sizes in bytes,
// parity 0 none, 1 odd, 2 even, 3 space, 4 mark; dtr and rts 1 on, 0 off.
int16_t asiopen(int port, int mode, int rxsize, int txsize, long baud, int parity, int stopbits,
                int databits, int dtr, int rts);
// Claim the port for polled use (mode 0).
int16_t serattach(int port, int mode, int rxsize, int txsize);
int16_t sersetline(int port, long baud, int parity, int stopbits, int databits);
int16_t serwrite(int port, int byte);
// Next received byte 0..255, or negative when none waits.
int16_t serread(int port);
int16_t serrxcount(int port);
// which 5: 1 when the transmit side is empty (the bytes are on the line);
// which 6: 1 when the transmit ring is full.
int16_t serbufstate(int port, int which);
// now 0 (the current state); which 5 CTS, 6 DSR, 7 CD, 8 RI. 1 on, 0 off.
int16_t sermodem(int port, int now, int which);
// Return the previous state of the line.
int16_t sersetrts(int port, int on);
int16_t sersetdtr(int port, int on);
// Internal loopback where the device offers it.
int16_t serloopback(int port, int on);
// Stop or restart moving bytes (3: both directions); buffered bytes stay.
int16_t serhold(int port, int which);
int16_t serresume(int port, int which);
// Polled I/O after serattach: 0 when written, -10 when the transmitter stays
// busy for 4 ticks; a byte, or -10 at once when none is ready.
int16_t serpollwrite(int port, int byte);
int16_t serpollread(int port);
// port -1 closes every open port.
int16_t serclose(int port);
// Close every port and end the program with `code`.
[[noreturn]] void serexit(int code);

// Linux additions.

// Why the last failing operation failed, in words ("" when nothing to say).
const char* serreason();
// How many COM names have a device behind them (for the port diagnostic).
int serportsfound();
// COM1 is the loopback plug because nothing was mapped and no serial device
// was found (the Communication Display says so once).
bool serloopfallback();
// Whether the port's device can loop internally (no byte leaves the line).
bool sercanloop(int port);
