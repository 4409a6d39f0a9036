// The one-line text field of the dialogs: a private copy edited in place on
// the screen, overwrite or insert, ended by an accepting or a leaving key.
#include <algorithm>
#include <cstring>

#include "screen/platform.h"
#include "screen/screen.h"

namespace {

constexpr int kWorkSize = 64;
// One byte of the work area is kept for the terminating zero, so a requested length of 100 is cut
// to 63 cells.
constexpr int kMaxLength = kWorkSize - 1;

constexpr KeyCode kLeaving[] = {
    keys::esc, keys::f1, keys::f2, keys::f3,       keys::f4,   keys::f5,   keys::f6,   keys::f7,
    keys::f8,  keys::f9, keys::up, keys::ctrlhome, keys::alta, keys::altd, keys::altg, keys::altc};
constexpr KeyCode kAccepting[] = {keys::enter, keys::f10, keys::down};

template <size_t N>
bool among(const KeyCode (&set)[N], KeyCode k) {
  for (KeyCode s : set)
    if (s == k) return true;
  return false;
}

class Field {
 public:
  Field(const char* text, int row, int col, int length)
      : row_(row), col_(col), length_(std::clamp(length, 0, kMaxLength)) {
    std::memset(work_, ' ', size_t(length_));
    work_[length_] = 0;
    // strnlen stops at the field's length and the terminator is not copied, so longer text is cut
    // and shorter text keeps the blanks behind it. A null text starts an empty field.
    if (text) std::memcpy(work_, text, strnlen(text, size_t(length_)));
    setcursor(row_, col_);
    conputs(work_);
  }

  int length() const { return length_; }
  // Runs from 0 to length() inclusive; at length() the cursor is past the last cell, where typing
  // and deleting must not happen.
  int pos = 0;
  bool insert = false;

  void placecursor() { setcursor(row_, col_ + pos); }

  // Needs pos < length(). In insert mode the character fills the cell at the cursor and a new gap
  // follows: with five cells "A BCD" and pos 1, X gives "AXBCD", then "AX BC", and D is lost.
  void type(char c) {
    conputc(static_cast<unsigned char>(c));
    work_[pos++] = c;
    if (insert && pos < length_ - 1) opengap();
  }

  // A blank at the cursor for the next typed character; the last cell is lost.
  void opengap() {
    std::memmove(work_ + pos + 1, work_ + pos, size_t(length_ - 1 - pos));
    work_[pos] = ' ';
    redrawfrompos();
  }

  // Needs pos < length_; at pos == length_ the count of bytes to move would be -1, a huge size_t.
  void deleteat() {
    std::memmove(work_ + pos, work_ + pos + 1, size_t(length_ - 1 - pos));
    work_[length_ - 1] = ' ';
    redrawfrompos();
  }

  // Squeezes out every blank, inner ones and insert gaps included, so "A B" becomes "AB". The
  // caller's buffer needs room for the field's length plus a zero.
  void accept(char* text) {
    blankcells(0, 0, quolan::page().cols);
    int n = 0;
    for (int i = 0; i < length_; ++i)
      if (work_[i] != ' ') work_[n++] = work_[i];
    std::memset(work_ + n, ' ', size_t(length_ - n));
    setcursor(row_, col_);
    conputs(work_);
    if (text) {
      std::memcpy(text, work_, size_t(n));
      text[n] = 0;
    }
  }

 private:
  void redrawfrompos() {
    cursortype(1, 11, 13);
    placecursor();
    conputs(work_ + pos);
  }

  int row_, col_, length_;
  char work_[kWorkSize];
};

// The keys handled inside the field; any other is ignored.
struct KeyAction {
  KeyCode key;
  void (*act)(Field& f, const char* helpfile);
};
const KeyAction kActions[] = {
    {keys::left,
     [](Field& f, const char*) {
       if (f.pos > 0) --f.pos;
     }},
    {keys::right,
     [](Field& f, const char*) {
       if (f.pos < f.length()) ++f.pos;
     }},
    {keys::home, [](Field& f, const char*) { f.pos = 0; }},
    {keys::end, [](Field& f, const char*) { f.pos = std::max(f.length() - 1, 0); }},
    {keys::backspace,
     [](Field& f, const char*) {
       if (f.pos == 0) return;
       // Stepping back first also brings pos from length() onto a real cell.
       --f.pos;
       f.deleteat();
     }},
    {keys::del,
     [](Field& f, const char*) {
       if (f.pos < f.length()) f.deleteat();
     }},
    {keys::ins,
     [](Field& f, const char*) {
       f.insert = !f.insert;
       if (f.insert && f.pos < f.length() - 1) f.opengap();
     }},
    {keys::alth, [](Field&, const char* helpfile) { givehelp(helpfile); }},
};

}  // namespace

KeyCode editfield(char* text, int row, int col, int length, const char* helpfile) {
  Field f(text, row, col, length);
  for (;;) {
    f.placecursor();
    KeyCode k = getkey();
    if (f.pos < f.length() && k >= 0x20 && k <= 0x7F) {
      if (k >= 'a' && k <= 'z') k -= 0x20;
      f.type(char(k));
    } else if (among(kAccepting, k)) {
      f.accept(text);
      return k;
    } else if (among(kLeaving, k)) {
      // The caller's text stays as it was, since edits live only in the field's copy.
      return k;
    } else {
      for (const KeyAction& a : kActions)
        if (a.key == k) a.act(f, helpfile);
    }
    // Redrawing changes the cursor's shape, so it is set again after each key that does not end
    // the edit.
    cursortype(0, f.insert ? 3 : 11, 13);
  }
}
