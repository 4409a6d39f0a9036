// Shared declarations of the whole system: the global state and the small
// types every subsystem speaks in.
#pragma once

#include <cstdint>
#include <cstdio>

// The 16-bit key value: an ordinary key is its character code, an extended
// key its scan code shifted left by 8.
using KeyCode = uint16_t;

namespace keys {
constexpr KeyCode backspace = 0x0008;
constexpr KeyCode enter = 0x000D;
constexpr KeyCode esc = 0x001B;
constexpr KeyCode ctrlbackspace = 0x007F;
constexpr KeyCode f1 = 0x3B00;
constexpr KeyCode f2 = 0x3C00;
constexpr KeyCode f3 = 0x3D00;
constexpr KeyCode f4 = 0x3E00;
constexpr KeyCode f5 = 0x3F00;
constexpr KeyCode f6 = 0x4000;
constexpr KeyCode f7 = 0x4100;
constexpr KeyCode f8 = 0x4200;
constexpr KeyCode f9 = 0x4300;
constexpr KeyCode f10 = 0x4400;
constexpr KeyCode home = 0x4700;
constexpr KeyCode up = 0x4800;
constexpr KeyCode pgup = 0x4900;
constexpr KeyCode left = 0x4B00;
constexpr KeyCode right = 0x4D00;
constexpr KeyCode end = 0x4F00;
constexpr KeyCode down = 0x5000;
constexpr KeyCode pgdn = 0x5100;
constexpr KeyCode ins = 0x5200;
constexpr KeyCode del = 0x5300;
constexpr KeyCode ctrlhome = 0x7700;
constexpr KeyCode alta = 0x1E00;
constexpr KeyCode altd = 0x2000;
constexpr KeyCode altg = 0x2200;
constexpr KeyCode alth = 0x2300;
constexpr KeyCode altc = 0x2E00;
// Commands of the prefix key (Ctrl-T) that no key of the PC had.
constexpr KeyCode sendbreak = 0xF000;    // the prefix key, then b
constexpr KeyCode prefixkeys = 0xF100;   // the prefix key, then ?
constexpr KeyCode zoom = 0xF200;         // the prefix key, then z
constexpr KeyCode timestamps = 0xF300;   // the prefix key, then t
constexpr KeyCode linemode = 0xF400;     // the prefix key, then l
constexpr KeyCode hexinput = 0xF500;     // the prefix key, then h
constexpr KeyCode xmodemsend = 0xF600;   // the prefix key, then x
constexpr KeyCode ymodemsend = 0xF700;   // the prefix key, then y
constexpr KeyCode filesend = 0xF800;     // the prefix key, then s: XMODEM, YMODEM or ZMODEM
constexpr KeyCode filereceive = 0xF900;  // the prefix key, then r
// The terminal's bracketed paste starts and ends: the screen layer's own
// marks, never handed on.
constexpr KeyCode pastebegin = 0xFA00;
constexpr KeyCode pasteend = 0xFB00;
// Not typed: the terminal changed its size (pollkey only).
constexpr KeyCode resize = 0xFF00;
}  // namespace keys

// 0 ASCII, 1 Decimal, 2 Hex, 3 Binary.
using ViewMode = int16_t;
// 1 CTS, 2 DSR, 3 CD (the modem poll numbers RI as 4).
using HandshakeLine = int16_t;
// The signed result of a command-line transfer.
using TransferResult = int16_t;

// port 0 = COM1, 1 = COM2; baud 50..4000000 (a 32-bit rate); databits 5..8
// (the defaults file keeps 7 or 8); stopbits 1 or 2;
// parity 0 none, 1 odd, 2 even, 3 space, 4 mark.
struct LineSettings {
  int16_t port = 0;
  int32_t baud = 0;
  int16_t databits = 0;
  int16_t stopbits = 0;
  int16_t parity = 0;
};

// The program's one global state. Every field is zero at load unless stated.
struct AppState : LineSettings {
  uint16_t portcount = 0;  // highest usable port index; 0xFFFF none
  int16_t rtsstate = 0;
  int16_t dtrstate = 0;
  HandshakeLine handshakeline = 1;
  int16_t ctsstate = 0;
  int16_t dsrstate = 0;
  int16_t cdstate = 0;
  int16_t ristate = 0;
  ViewMode viewmode = 0;
  int16_t datarow = 0;
  int16_t datacol = 0;
  int16_t suspended = 0;
  int16_t flowhold = 0;
  FILE* sendfile = nullptr;
  FILE* capturefile = nullptr;
  int16_t messagerow = 0;
  uint16_t colorscreen = 0;
  uint16_t textattr = 0;
  uint16_t clearattr = 0;
  uint16_t messageattr = 0;
  uint16_t labelattr = 0;
  uint16_t valueattr = 0;
  uint16_t inverseattr = 0;
  uint16_t windowattr = 0;
  uint16_t sentattr = 0;
  uint16_t statusattr = 0;
};

extern AppState app;
