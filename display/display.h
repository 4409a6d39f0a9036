// The Communication Display: the interactive mode's loop, its panel, the
// options editor, the data view, the modem line control and the send and
// capture files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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
// The port and line the display opens: QUOLAN.DEF's, the given ones over
// them, on a port that has something mapped behind it.
void takesettings();

// The time at the start of each line (-T): none; local "23:10:05.123";
// "+0.250" since the line before; "12.034" seconds since the start; or
// local "2027-01-01T23:10:05.123+00:00".
enum class Stamps : uint8_t { none, time, delta, start, iso };

// How the data window shows the bytes, from the command line; all off
// leave it exactly as the four view modes draw it.
struct ViewOptions {
  // The ASCII view reads the bytes as a terminal would (line breaks, tabs,
  // UTF-8, escape sequences not drawn), and the window keeps its rows for
  // PgUp, PgDn and End.
  bool text = false;
  // Sent bytes go out as always but are not shown (for a device that echoes).
  bool hidesent = false;
  // With the text reading, each line starts with the time its first byte
  // came (a received byte's arrival in the kit).
  Stamps stamps = Stamps::none;
};
// Taken as given (before the display starts); the prefix key's t turns on
// the timestamps `options` names, `time` where it names none, and `start`
// counts from this call. viewoptions() is what is in force now.
void giveviewoptions(const ViewOptions& options);
const ViewOptions& viewoptions();

// What the Enter key sends: a modem wants CR, many a board's monitor LF or
// CR LF.
enum class LineEnding : uint8_t { cr, lf, crlf };
// How typed bytes go out, from the command line. The pauses are for a
// device with a small FIFO and no flow control; they pace typed and pasted
// bytes and the send file alike.
struct TypingOptions {
  LineEnding enter = LineEnding::cr;
  int chardelay = 0;  // ms after each byte is on the line
  int linedelay = 0;  // ms more after each CR or LF (CR LF is one line end)
};
// Taken as given, for every key and send file from then on.
void givetypingoptions(const TypingOptions& options);
const TypingOptions& typingoptions();

// Main loop and key dispatch: opens the port of takesettings(), draws the
// panel and runs a pass after another until F10, which closes the capture
// and send files and saves the settings (a message on row 0 where they
// cannot be). Always returns 0.
int commdisplay();
// Without a screen (-L where standard input is no terminal, or
// --headless): the port of takesettings() logged (and traced, with -t)
// until SIGTERM or SIGINT; SIGHUP opens the log anew. What it logs, and
// each unplug and return, is said on `messages`. The exit status: 0, or
// 1 when the port cannot be opened.
int headlesslogger(FILE* messages);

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
// The whole page blank and the panel drawn on it (all but the menu box):
// banner, settings row, the modem line boxes with their labels as the
// states in `app` have them, the framed data window blank. The cursor is
// put back.
void drawpanel();
// The menu box with its entries; the cursor is left where the last write
// left it (the caller places it).
void drawmenu();
// The port's name in its field: "COM1" to "COM4", an index of 3 or more
// "COM4".
void showport();
// The four settings in their fields; a value without a name keeps the
// field as it was. The cursor is not put back.
void showoptions();
// F2: `port` to the next port up to `portcount` that has something mapped
// behind it, round to the first (it stays where no other is), and shown.
// The cursor is put back; closing and opening the port is the caller's.
void nextport();
// What pollmodem() found: the line numbers as HandshakeLine numbers them,
// and RI after them.
namespace modemline {
constexpr int none = 0;
constexpr int cts = 1;
constexpr int dsr = 2;
constexpr int cd = 3;
constexpr int ri = 4;
}  // namespace modemline
// The four input lines read from the port now, each label that changed
// redrawn (not while zoomed: the status line has them then). Returns the
// last changed in the order CTS, DSR, CD, RI, or modemline::none. A failed
// read (a negative code) is kept as a state and shows as on.
int pollmodem();

// F3: the options editor on the panel's settings row, the port held
// meanwhile. F10, or Enter on the last field, takes the choices into
// `app`'s line settings, ESC forgets them; the fields are shown as they
// end. Applying them to the port is the caller's.
void optionsdialog();
// Choose one of `choices` at (row, column); `index` counts from 1. Returns
// the key that ended the choice.
KeyCode choosevalue(int row, int column, const char* const* choices, int16_t& index, int count,
                    const char* helpfile);

// Data view.
// One value in the data window in the current view mode (`sent` 1 in the
// sent attribute, 0 in the received one): its low byte as a character
// (nothing for 0), in decimal, as two hex digits or as eight bits; with
// the text option the ASCII view reads it as a terminal would. A sent
// value is not shown with hidesent.
void showbyte(int value, int sent);
// showbyte() for each of `count` bytes, the page brought up to date once.
void showrun(const uint8_t* bytes, int count, int sent);
// The run serreadblock gave, each byte as showbyte(b, 0) shows it; the
// timestamps take each line's time from the kit's arrival of its first byte.
void showreceived(const uint8_t* run, int32_t n);
// The prefix key's t: the timestamps on or off from the next line on (in
// the form -T gave, else `time`). A message says so, and that they need
// the text reading where it is off.
void togglestamps();
// A port event (unplugged, back, a new line, a break, new line errors) as
// a row of its own in the text reading, marked with "* " and drawn in an
// attribute no device output takes; `t` the clock's time of it.
void showevent(const char* words, int64_t t);
// Each character of `text` at the data cursor, wrapping at the window's
// right edge and scrolling it past the bottom.
void putdata(const char* text, int sent);
// F6: the next view mode (ASCII, Decimal, Hex, Binary, round again), its
// name shown in the menu.
void nextview();
// The view mode's name in the menu's F6 entry; the cursor is put back.
void showview();
// The data window blank and live, its kept rows and the text reading's
// state forgotten; the main loop calls it when the panel is drawn.
void resetdataview();
// With the text option, PgUp and PgDn scroll the window back and forth by
// 12 rows and End returns to the live end: true when `key` was one of them.
bool scrollkey(KeyCode key);
// Back to the live end, where new bytes show (nothing when there already).
void tolive();

// The log (-L FILE): what the text view reads of the received bytes, a
// line at a time, each line with its time (as -T gives it, `time` if
// none) and the port's events as lines of their own; written at least once
// a second, when it holds 64 KiB and at the end (closelog, also run when
// the program ends).
// FILE opened for appending under the rules of every file written from
// outside (base/openrules.h); false with `why` where it is refused.
bool openlog(const char* path, Stamps form, std::string& why);
// Those rules applied without making or opening anything: "" where FILE
// would be opened, else why not. Before the terminal is taken.
std::string checklog(const char* path);
// Whether a log is open, and its path as given ("" none).
bool logging();
const char* logpath();
// The header line, naming the port, its device and line ("COM1 loop 9600
// 8N1"); once the port is known.
void logstart(const char* words);
// The run serreadblock gave (times from serarrival), and an event at `t`.
void logreceived(const uint8_t* run, int32_t n);
void logevent(const char* words, int64_t t);
// On a pass that found nothing: a line left without its end is written
// once nothing came for a second, and what is held goes to the file (at
// most ten times a second; while bytes keep coming, at 64 KiB or once it
// is a second old).
void logidle();
// How long the loop may sleep, at most `maxns`, for logidle to be on time.
int64_t logwait(int64_t maxns);
// SIGHUP: what is whole goes to the file as it was, then FILE is opened
// anew (a rotated log) and the line being read goes on there. false with
// `why` when it cannot be (the old file is kept).
bool reopenlog(std::string& why);
void closelog();
// Why the last write failed ("" while it goes well).
const char* logfailed();

// Port events, shown by showevent and logged by logevent alike.
// The line in words ("115200 8N1"), and the port with its device and line.
std::string linewords();
std::string portwords();
// An event now: "break sent", "line 9600 8N1", ...
void portevent(const char* words);
// The port was opened: its news count from here.
void watchport();
// Every pass (memory only unless the kit has news): events for the port's
// news ("unplugged", "back 9600 8N1", "in use by another program", "line
// errors: ..."); its new state (serstate) when that changed, else -1.
int portnews();

// Line control.
// F4 and F5 (and the receive flow control): the wanted state flipped in
// `app`, its label redrawn (not while zoomed), then the port told; the
// state stays flipped whatever the port answers. The cursor is put back.
void togglerts(int port);
void toggledtr(int port);
// F9: the next line that paces a send file (CTS, DSR, CD, round again),
// the marker moved under it.
void nexthandshake();
// The handshake marker under the input line that paces a send file, the
// old one rubbed out; the cursor is put back.
void drawmarker();

// Send file and capture file.
// The path a name typed in a file field stands for (letters are typed in
// upper case: a name that is not there as typed is found regardless of case).
std::string resolvename(const char* typed);
// F7 and F8: the name field on the file row and the legend under it until
// a file is opened, the field is accepted empty, ESC, or F2 closes the
// running file. A file opened here keeps its name on its half of the row.
// ESC leaves a running file as it is: the send half is cleared, the
// capture half shows the running capture's name. The menu entry, the
// legend row and the cursor are put back.
void sendfiledialog();
void capturedialog();
// What opensendfile() and opencapturefile() did.
enum class FileOpen : int {
  opened = 0,     // the file is open (the one running before, if any, closed)
  emptyname = 1,  // opencapturefile: the name was empty, the capture half cleared
  notopened = 2,  // "Cannot open this file" on row 0, or ESC at the question
};
// The send file `name` (found regardless of case) opened with `mode`, the
// running one closed first: opened, or notopened with no send file.
FileOpen opensendfile(const char* name, const char* mode);
// The capture file `name`: an existing one is replaced or appended to as
// the question on row 0 is answered; the running capture is closed once
// the new file is open. Where nothing is opened it goes on as it was.
FileOpen opencapturefile(const char* name, int width);
// 40 cells of the file row blanked from `from`, and a field of `width`
// blanks at `fieldcol`, where the cursor is left.
void clearfileline(int width, int from, int fieldcol);
// A write to the capture file failed with `err`: say so on the message row,
// close the file (what was written stays) and clear its name; the display
// goes on.
void stopcapture(int err);
// What arrived, written to the capture file if one is open; a write that
// fails stops the capture (stopcapture).
void capturebytes(const uint8_t* bytes, int32_t n);
// What the capture file holds goes to the disk now; a flush that fails
// stops the capture.
void flushcapture();
// Once a pass: the captured bytes go to the disk when the pass was idle,
// or a second after they were written while bytes keep coming.
void flushcapturesoon(bool busy);
