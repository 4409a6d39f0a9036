// Line mode: keys edit a line on row 24 and Enter sends it whole, as an AT
// command or a shell line wants; control keys still go at once.
#include "display/lineeditor.h"

#include <algorithm>
#include <cstdint>

#include "display/display.h"
#include "display/layout.h"
#include "display/statusline.h"
#include "display/typing.h"
#include "screen/screen.h"

namespace {

using layout::legendrow, layout::pagewidth;

constexpr char kLabel[] = "Line:";
constexpr int kLabelCol = layout::kLegendCol;
constexpr int kTextCol = kLabelCol + int(sizeof kLabel);
// The last column stays free for the cursor after the last character.
size_t textwidth() { return size_t(pagewidth() - kTextCol - 1); }

// Line mode: on or off, the line being edited and how far it scrolled.
struct LineMode {
  bool on = false;
  LineEdit line;
  size_t first = 0;  // the first character shown: a long line scrolls
};
LineMode mode;

bool ischaracter(KeyCode k) { return k >= 0x20 && k <= 0xFF && k != 0x7F; }

void show(LineEdit& e, const std::string& text) {
  e.text = text;
  e.pos = e.text.size();
}

}  // namespace

LineKey editline(LineEdit& e, KeyCode k) {
  if (ischaracter(k)) {
    if (e.text.size() < kLineLength) e.text.insert(e.pos++, 1, char(k));
    return LineKey::edited;
  }
  switch (k) {
    case keys::enter:
      return LineKey::send;
    case keys::left:
      if (e.pos > 0) --e.pos;
      break;
    case keys::right:
      if (e.pos < e.text.size()) ++e.pos;
      break;
    case keys::home:
      e.pos = 0;
      break;
    case keys::end:
      e.pos = e.text.size();
      break;
    case keys::backspace:
    case keys::ctrlbackspace:
      if (e.pos > 0) e.text.erase(--e.pos, 1);
      break;
    case keys::del:
      if (e.pos < e.text.size()) e.text.erase(e.pos, 1);
      break;
    case keys::esc:
      e.walk = -1;
      show(e, "");
      break;
    case keys::up:
      if (e.sent.empty() || e.walk == 0) break;
      if (e.walk < 0) {
        e.draft = e.text;
        e.walk = int(e.sent.size());
      }
      --e.walk;
      show(e, e.sent[size_t(e.walk)]);
      break;
    case keys::down:
      if (e.walk < 0) break;
      if (++e.walk == int(e.sent.size())) {
        e.walk = -1;
        show(e, e.draft);
      } else {
        show(e, e.sent[size_t(e.walk)]);
      }
      break;
    default:
      return LineKey::notmine;
  }
  return LineKey::edited;
}

void linesent(LineEdit& e) {
  if (!e.text.empty() && (e.sent.empty() || e.sent.back() != e.text)) {
    if (e.sent.size() == kLinesKept) e.sent.erase(e.sent.begin());
    e.sent.push_back(e.text);
  }
  e.walk = -1;
  e.draft.clear();
  show(e, "");
}

bool linemodeon() { return mode.on; }

void resetlinemode() {
  if (mode.on) yieldstatusline(false);
  mode.on = false;
  mode.line = LineEdit{};
  mode.first = 0;
}

void togglelinemode() {
  mode.on = !mode.on;
  yieldstatusline(mode.on);
  if (mode.on) drawline();
}

bool linekey(KeyCode k) {
  const LineKey what = editline(mode.line, k);
  if (what == LineKey::notmine) return false;
  if (what == LineKey::send) {
    tolive();
    const auto* bytes = reinterpret_cast<const uint8_t*>(mode.line.text.data());
    // A full queue keeps the line here, to be sent again (row 0 says why).
    if (typebytes(bytes, mode.line.text.size(), true)) linesent(mode.line);
  }
  drawline();
  return true;
}

void drawline() {
  if (!mode.on) return;
  if (mode.line.pos < mode.first) mode.first = mode.line.pos;
  if (mode.line.pos >= mode.first + textwidth()) mode.first = mode.line.pos - textwidth() + 1;
  mode.first = std::min(mode.first, mode.line.text.size());
  blankcells(legendrow(), 0, pagewidth());
  putstring(app.labelattr, legendrow(), kLabelCol, kLabel);
  const std::string shown = mode.line.text.substr(mode.first, textwidth());
  putstring(app.valueattr, legendrow(), kTextCol, shown.c_str());
  placelinecursor();
}

void placelinecursor() {
  if (mode.on) setcursor(legendrow(), kTextCol + int(mode.line.pos - mode.first));
}
