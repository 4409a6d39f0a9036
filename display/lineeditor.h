// The line editor of line mode: a line typed and edited on row 24 and sent
// whole with the Enter key's ending, and the lines sent before it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "include/quolan.h"

constexpr size_t kLineLength = 255;
constexpr size_t kLinesKept = 100;

struct LineEdit {
  std::string text;               // code page 437 bytes
  size_t pos = 0;                 // the cursor, 0 .. text.size()
  std::vector<std::string> sent;  // oldest first, at most kLinesKept
  int walk = -1;                  // the line of `sent` shown by Up and Down; -1 the new one
  std::string draft;              // the new line while Up and Down walk
};

enum class LineKey { edited, send, notmine };

// Act on one key: edit the line (a character, Left, Right, Home, End,
// Backspace, Del, ESC clears it, Up and Down walk the lines sent), or
// `send` for Enter, or `notmine` for any other key.
LineKey editline(LineEdit& e, KeyCode k);
// The line was sent: kept for Up (not twice in a row, nor an empty one), and
// a new one begins.
void linesent(LineEdit& e);

// Line mode in the display: whether it is on, and the prefix key's l.
bool linemodeon();
void togglelinemode();
// A run of the display starts with line mode off and no lines sent.
void resetlinemode();
// A key in line mode: true when the line editor took it.
bool linekey(KeyCode k);
// Row 24 drawn again, and the cursor put on the line.
void drawline();
void placelinecursor();
