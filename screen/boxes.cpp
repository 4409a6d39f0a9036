// Texts at places, blank runs, frames, and the two small key prompts.
#include "screen/platform.h"
#include "screen/screen.h"

namespace {

struct FrameGlyphs {
  int topleft, topright, bottomleft, bottomright, across, down;
};
constexpr FrameGlyphs kSingle{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
constexpr FrameGlyphs kDouble{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};

// Counts on conputc to move the cursor on by a cell; a count of zero or less draws nothing.
void repeat(int ch, int count) {
  for (int i = 0; i < count; ++i) conputc(ch);
}

// The corners take a cell each, so an edge has right - left - 1 glyphs between them: 78 for
// columns 0 to 79. The inside is left as it was.
void frame(const FrameGlyphs& g, int top, int left, int bottom, int right) {
  setcursor(top, left);
  conputc(g.topleft);
  setcursor(top, left + 1);
  repeat(g.across, right - left - 1);
  setcursor(top, right);
  conputc(g.topright);
  for (int r = top + 1; r < bottom; ++r) {
    setcursor(r, left);
    conputc(g.down);
    setcursor(r, right);
    conputc(g.down);
  }
  setcursor(bottom, left);
  conputc(g.bottomleft);
  setcursor(bottom, left + 1);
  repeat(g.across, right - left - 1);
  setcursor(bottom, right);
  conputc(g.bottomright);
}

}  // namespace

void putstring(int attr, int row, int col, const char* text) {
  int16_t r, c;
  getcursor(r, c);
  for (int i = 0; text[i]; ++i) {
    setcursor(row, col + i);
    // The cast keeps codes above 0x7F from turning negative where char is signed.
    putcells(attr, static_cast<unsigned char>(text[i]), 1);
  }
  setcursor(r, c);
}

void blankcells(int row, int col, int count) {
  int16_t r, c;
  getcursor(r, c);
  setcursor(row, col);
  putcells(app.clearattr, ' ', count);
  setcursor(r, c);
}

void drawbox(int top, int left, int bottom, int right) { frame(kSingle, top, left, bottom, right); }

void drawdoublebox(int top, int left, int bottom, int right) {
  frame(kDouble, top, left, bottom, right);
}

void drawframe(int ch, int top, int left, int bottom, int right) {
  setcursor(top, left);
  repeat(ch, right - left + 1);
  for (int r = top + 1; r < bottom; ++r) {
    setcursor(r, left);
    conputc(ch);
    setcursor(r, right);
    conputc(ch);
  }
  setcursor(bottom, left);
  repeat(ch, right - left + 1);
}

// Esc, Alt-A and F10 come back as their key codes, none of them zero, so a caller must compare
// with 1 for yes: Esc gives 27. Keys without a case are ignored and the wait goes on.
int askyesno(const char* helpfile) {
  for (;;) {
    const KeyCode k = getkey();
    switch (k) {
      case 'Y':
      case 'y':
        return 1;
      case 'N':
      case 'n':
        return 0;
      case keys::esc:
      case keys::alta:
      case keys::f10:
        return k;
      case keys::alth:
        givehelp(helpfile);
        break;
      default:
        break;
    }
  }
}

// `given` belongs to the caller and is only set here, not cleared: while it is zero, Enter, F10,
// Up and Down are ignored. Esc and Alt-A leave at any time, but a letter typed before them stays
// in `letter`.
KeyCode askletter(char& letter, int row, int col, const char* helpfile, int16_t& given) {
  setcursor(row, col);
  conputc(static_cast<unsigned char>(letter));
  for (;;) {
    setcursor(row, col);
    KeyCode k = getkey();
    if (k >= 0x20 && k <= 0x7F) {
      // Folds lower case, 'a' 0x61 to 'A' 0x41; other codes above 'Z' land outside A to Z and are
      // dropped, as '{' 0x7B becomes 0x5B.
      if (k > 'Z') k -= 0x20;
      if (k >= 'A' && k <= 'Z') {
        letter = char(k);
        conputc(k);
        given = 1;
      }
      continue;
    }
    switch (k) {
      case keys::enter:
      case keys::f10:
      case keys::up:
      case keys::down:
        if (given) {
          blankcells(0, 0, quolan::page().cols);
          return k;
        }
        break;
      case keys::esc:
      case keys::alta:
        return k;
      case keys::alth:
        givehelp(helpfile);
        break;
      default:
        break;
    }
  }
}
