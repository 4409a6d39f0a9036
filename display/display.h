// The Communication Display: the interactive mode's loop, its panel, the
// options editor, the data view, the modem line control and the send and
// capture files.
#pragma once

#include <cstdint>

#include "include/quolan.h"

// Line settings given on the command line: at start they replace what
// QUOLAN.DEF holds (and F10 saves them). 0, or -1 for parity, leaves that
// setting to the file.
struct GivenLine {
  int32_t baud = 0;
  int16_t databits = 0;
  int16_t parity = -1;
  int16_t stopbits = 0;
  bool com1 = false;  // the port was given: start on COM1, whatever the file says
};
void givelinesettings(const GivenLine& given);

// How the data window shows the bytes, from the command line; both off
// leave it exactly as the four view modes draw it.
struct ViewOptions {
  // The ASCII view reads the bytes as a terminal would (line breaks, tabs,
  // UTF-8, escape sequences not drawn), and the window keeps its rows for
  // PgUp, PgDn and End.
  bool text = false;
  // Sent bytes go out as always but are not shown (for a device that echoes).
  bool hidesent = false;
};
void giveviewoptions(const ViewOptions& options);
const ViewOptions& viewoptions();

// Main loop and key dispatch.
int commdisplay();

// The page at the terminal's size: the panel, or the data window alone
// when zoomed. startpage() makes it so before the panel is first drawn;
// fitpage() draws it anew when the terminal's size changed since, keeping
// what the panel and the data window show; togglezoom() switches between
// the panel and the data window alone, unzoom() back to the panel.
void startpage();
void fitpage();
void togglezoom();
void unzoom();
// Hold or resume the port in both directions, flipping `suspended`.
void togglesuspend(int port);
// The text of a port message for an open or set-line result ("" for none).
const char* portmessage(int result);

// Display panel and status fields.
void drawpanel();
void drawmenu();
void showport();
void showoptions();
int nextport();
int pollmodem();

// Options editor on the panel's settings row.
int optionsdialog();
// Choose one of `choices` at (row, column); `index` counts from 1. Returns
// the key that ended the choice.
KeyCode choosevalue(int row, int column, const char* const* choices, int16_t& index, int count,
                    const char* helpfile);

// Data view.
int showbyte(int value, int sent);
// showbyte() for each of `count` bytes, the page brought up to date once.
void showrun(const uint8_t* bytes, int count, int sent);
void putdata(const char* text, int sent);
int nextview();
int showview();
// The data window blank and live, its kept rows and the text reading's
// state forgotten; the main loop calls it when the panel is drawn.
void resetdataview();
// With the text option, PgUp and PgDn scroll the window back and forth by
// 12 rows and End returns to the live end: true when `key` was one of them.
bool scrollkey(KeyCode key);
// Back to the live end, where new bytes show (nothing when there already).
void tolive();

// Line control.
int togglerts(int port);
int toggledtr(int port);
int nexthandshake();
// The handshake marker under the input line that paces a send file.
void drawmarker();

// Send file and capture file.
int sendfiledialog();
int capturedialog();
int opensendfile(const char* name, const char* mode);
// 0 opened (the running capture, if any, closed after), 1 an empty name,
// 2 nothing opened: ESC at the question or a failed open leave the running
// capture as it was.
int opencapturefile(const char* name, int width);
void clearfileline(int width, int from, int fieldcol);
// A write to the capture file failed with `err`: say so on the message row,
// close the file (what was written stays) and clear its name; the display
// goes on.
void stopcapture(int err);
