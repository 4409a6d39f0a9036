// Screen, keyboard and dialogs: everything the system draws and every key it
// reads goes through here. Rows and columns count from (0, 0) at the top
// left of the page, 80x25 or larger; row 0 is the message line. Drawing
// acts on the page in memory only (nothing here fails); the terminal is
// brought up to date when the program waits, or about every 20 ms while it
// is busy.
//
// breakcheck() and atend() are the base layer's (base/programend.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/programend.h"
#include "include/quolan.h"

struct ScreenBuffer;

// Screen and keyboard services.

// Decide colour or monochrome once (no colours, or NO_COLOR set: monochrome)
// and fill the attribute fields and `colorscreen` of `app`.
void screeninit();
// Place the cursor; a place off the page is kept, and nothing written there
// reaches the page.
void setcursor(int row, int col);
void getcursor(int16_t& row, int16_t& col);
// mode 0x20 hides the cursor; 2 and 3 are blink variants; anything else
// shows it. start and end are scan lines, each taken modulo 16. Returns 0.
int cursorshape(int mode, int start, int end);
// start and end for a 14-line cell; scaled to 8 lines on a colour screen.
void cursortype(int hidden, int start, int end);
// count copies of ch in attr from the cursor on, stopping at the page's last
// cell; the cursor stays.
void putcells(int attr, int ch, int count);
// count cells from (row, col) on, each a character and an attribute byte,
// copied from the page into `out` or from `cells` onto it, stopping at the
// page's last cell; the cursor stays.
void readcells(int row, int col, int count, uint8_t* out);
void writecells(int row, int col, int count, const uint8_t* cells);
// Console output at the cursor, keeping each cell's attribute; CR, LF, BS
// and BEL act as controls; the page scrolls past the last cell.
void conputc(int ch);
void conputs(const char* text);
void conprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Scroll the rectangle up by `lines` (0 blanks it), filling with attr.
void scrollup(int lines, int attr, int top, int left, int bottom, int right);
// The whole page blank in `clearattr`.
void clearscreen();
// The rows and columns the terminal shows, at least 80x24 (while it is
// smaller, the last size it had that was not); 80x25 without a terminal.
void terminalsize(int& rows, int& cols);
// The page made rows x cols, at least 80x24: the cells that fit stay, the
// new ones are blank in `clearattr`; the cursor stays.
void resizepage(int rows, int cols);
// On a terminal one row shorter than the page, `row` is the row left out:
// a row that is blank on the screen drawn (the last row until told).
void sparerow(int row);
// The next key, waiting for it (the page is shown first). Ctrl-C while
// breaks are on, or SIGINT, SIGTERM or SIGHUP, ends the program instead
// (status 130 before the first port is open, else 128 + the signal). A
// change of the terminal's size is no key here: the terminal shows the
// page as it can until the caller that waits is done.
KeyCode getkey();
// 1 when a key is waiting (it stays waiting for getkey), else 0.
int keywaiting();
// A waiting key, or 0 at once. Cheap enough for every pass of a busy loop:
// it looks at the terminal about once a millisecond, or when woken. A
// change of the terminal's size comes as keys::resize.
KeyCode pollkey();
// The prefix key's byte (0x14 for Ctrl-T), or 0 when there is none. Keys
// after it arrive as what they stand for: F1..F10, keys::sendbreak,
// keys::prefixkeys, or the prefix's own byte.
int prefixkey();
// Its name as the user types it ("Ctrl-T"); "" when there is none.
std::string prefixkeyname();
// Wait for n edges of the 18.2 Hz tick (n >= 1).
void delayticks(int n);
// Size of the file in bytes; negative when it cannot be opened (0x8000 in
// the upper half, the error code in the lower) or measured (0xFFFF in the
// upper half: a seek failed, or the size passes 32 bits).
int32_t filesize(const char* name);
// The BIOS equipment word: bits 9-11 the number of serial ports found.
uint16_t biosequipment();
// Nothing happened in this pass of a polling loop: sleep until a key, a
// serial event or `maxns` nanoseconds have passed, whichever comes first.
void idlewait(int64_t maxns);

// Text windows, boxes and prompts. Each leaves the cursor where it was,
// except drawframe and the prompts.

void putstring(int attr, int row, int col, const char* text);
// count cells from (row, col) blank in `clearattr`.
void blankcells(int row, int col, int count);
// Single- and double-lined boxes on the rectangle's edge.
void drawbox(int top, int left, int bottom, int right);
void drawdoublebox(int top, int left, int bottom, int right);
// The rectangle's edge drawn in ch, by console output.
void drawframe(int ch, int top, int left, int bottom, int right);
// Waits for an answer: 1 for Y, 0 for N, or ESC, Alt-A, F10 themselves;
// Alt-H shows `helpfile` and asks on.
int askyesno(const char* helpfile);
// A letter A..Z typed at (row, col), shown and kept in `letter` (`given`
// becomes 1). Returns the key that ends the prompt: Enter, F10, Up or Down
// once a letter was given (row 0 is then cleared), ESC or Alt-A at any time.
KeyCode askletter(char& letter, int row, int col, const char* helpfile, int16_t& given);

// Field editor: edit `text` (at most `length` characters, upper case) in
// place at (row, col). Enter, F10 and Down store the edit in `text`; ESC,
// F1..F9, Up, Ctrl-Home, Alt-A/D/G/C leave `text` unchanged. Returns that key.
KeyCode editfield(char* text, int row, int col, int length, const char* helpfile);

// The help text `file` page by page, a key for each; the page is put back
// after. A missing file says " Sorry.  No help is available. " for two
// seconds. Returns 0.
int givehelp(const char* file);
// direction 0 copies the page into `buffer`, 1 the buffer onto the page.
void screencopy(ScreenBuffer& buffer, int direction);
// " System error " with the failed operation `code` (1..) and `where` on
// row 0; waits for a key. The caller decides whether the program ends.
void syserror(int code, const char* where);
