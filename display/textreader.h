// The text reading of the ASCII view: a stream of bytes read as a terminal
// reads it (line breaks, backspace, tabs, UTF-8, escape sequences not
// drawn) and drawn into the data window at the data cursor; with the
// timestamps on, each line starts with its time.
#pragma once

#include <cstdint>

#include "display/display.h"
#include "display/textparse.h"

// The glyph of a character code page 437 lacks.
constexpr uint8_t kStandIn = 0xFE;

// Read one byte; what it draws is in `attr`, its foreground coloured by SGR
// on a colour screen. `sent` says whose line a byte starts (its time is now).
void readtext(TextReader& reader, uint8_t byte, int attr, bool sent = false);

// The lines of the window from here on, the next one starting afresh:
// their stamps (Stamps::none: none), `start` counted from `origin`.
void textlines(Stamps stamps, int64_t origin);
// The stamps in use; others from the next line on.
Stamps textstamps();
void textstamps(Stamps stamps);
// The data cursor was moved by another view: a line starts where it is
// only when it stands at the first column.
void textmoved();
// The data window was laid out anew at another size (datawindow::land):
// CR and BS stop after the stamp again where the cursor's row begins its
// line, at the window's left where it goes on from the row above.
void textrefit();
// A row of its own for `text` (an event) in `attr`, stamped at `t` where
// the stamps are on, after "* ".
void textevent(const char* text, int attr, int64_t t);

// When the line that a received byte starts came: dataview.cpp knows the
// run being shown.
int64_t linearrival(bool sent);
