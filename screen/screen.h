// Screen, keyboard and dialogs: everything the system draws and every key it
// reads goes through here. Rows and columns count from (0, 0) at the top
// left of the 80x25 page; row 0 is the message line.
#pragma once

#include <cstdint>

#include "base/programend.h"
#include "include/quolan.h"

struct ScreenBuffer;

// Screen and keyboard services.

// Decide colour or monochrome once and fill the attribute fields of `app`.
void screeninit();
void setcursor(int row, int col);
void getcursor(int16_t& row, int16_t& col);
// mode 0x20 hides the cursor; 2 and 3 are blink variants; anything else
// shows it. start and end are scan lines, each taken modulo 16.
int cursorshape(int mode, int start, int end);
// start and end for a 14-line cell; scaled to 8 lines on a colour screen.
void cursortype(int hidden, int start, int end);
// count copies of ch in attr from the cursor on; the cursor stays.
void putcells(int attr, int ch, int count);
// Console output at the cursor, keeping each cell's attribute; CR, LF, BS
// and BEL act as controls; the page scrolls past the last cell.
void conputc(int ch);
void conputs(const char* text);
void conprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Scroll the rectangle up by `lines` (0 blanks it), filling with attr.
void scrollup(int lines, int attr, int top, int left, int bottom, int right);
void clearscreen();
KeyCode getkey();
int keywaiting();
KeyCode pollkey();
// Wait for n edges of the 18.2 Hz tick (n >= 1).
void delayticks(int n);
// breakcheck() and atend() are the base layer's (base/programend.h).
// Size of the file in bytes; negative when it cannot be opened (0x8000 in
// the upper half, the error code in the lower).
int32_t filesize(const char* name);
uint16_t biosequipment();
// Nothing happened in this pass of a polling loop: sleep until a key, a
// serial event or `maxns` nanoseconds have passed, whichever comes first.
void idlewait(int64_t maxns);

// Text windows, boxes and prompts.

void putstring(int attr, int row, int col, const char* text);
void blankcells(int row, int col, int count);
void drawbox(int top, int left, int bottom, int right);
void drawdoublebox(int top, int left, int bottom, int right);
void drawframe(int ch, int top, int left, int bottom, int right);
// 1 for Y, 0 for N, or ESC, Alt-A, F10 themselves.
int askyesno(const char* helpfile);
KeyCode askletter(char& letter, int row, int col, const char* helpfile, int16_t& given);

// Field editor.
KeyCode editfield(char* text, int row, int col, int length, const char* helpfile);

// Help viewer and system error report.
int givehelp(const char* file);
void screencopy(ScreenBuffer& buffer, int direction);
void syserror(int code, const char* where);

