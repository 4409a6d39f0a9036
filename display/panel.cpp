// The Communication Display's fixed panel: title, port and settings line,
// the modem line boxes, the framed data window and the function-key menu,
// and the fields that change while the display runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "display/display.h"
#include "display/layout.h"
#include "display/settingsrow.h"
#include "screen/screen.h"
#include "serial/serial.h"

namespace {

constexpr int kComPorts = 4;  // COM1..COM4, all that F2 reaches

int mappedports() {
  int n = 0;
  for (int port = 0; port < kComPorts; ++port) n += serportmapped(port) ? 1 : 0;
  return n;
}

}  // namespace

namespace {

// 32 cells, one blank at each end.
constexpr char kBanner[] = " QUOLAN - a serial line monitor ";
static_assert(sizeof kBanner - 1 == 32);

struct MenuEntry {
  int fkey;
  const char* key;
  const char* entry;
};
constexpr MenuEntry kMenu[] = {
    {1, "F1", "-Help"},        {2, "F2", "-Port"},   {3, "F3", "-Options"}, {4, "F4", "-RTS"},
    {5, "F5", "-DTR"},         {6, "F6", "-ASCII"},  {7, "F7", "-Send"},    {8, "F8", "-Capture"},
    {9, "F9", "-Handshaking"}, {10, "F10", "-Quit"},
};

// The modem inputs in the order the poll looks at them; the index + 1 is
// the line number the poll reports.
static_assert(modemline::cts == 1 && modemline::ri == 4);
struct InputLine {
  int16_t AppState::*state;
  int selector;
  int col;
  const char* label;
};
constexpr InputLine kInputs[] = {
    {&AppState::ctsstate, 5, layout::kCtsCol, "CTS"},
    {&AppState::dsrstate, 6, layout::kDsrCol, "DSR"},
    {&AppState::cdstate, 7, layout::kCdCol, "CD"},
    {&AppState::ristate, 8, layout::kRiCol, "RI"},
};

constexpr const char* kPortNames[] = {"COM1", "COM2", "COM3", "COM4"};

int stateattr(int state) { return state ? app.valueattr : app.textattr; }

// A box whose cells are first blanked in `attr`, so that its frame, written
// through the console, takes that attribute.
void attrbox(int attr, const layout::Rect& r) {
  scrollup(0, attr, r.top, r.left, r.bottom, r.right);
  drawbox(r.top, r.left, r.bottom, r.right);
}

}  // namespace

void drawpanel() {
  int16_t row, col;
  getcursor(row, col);
  clearscreen();
  sparerow(layout::kSpareRow);
  putstring(app.labelattr, layout::kBanner.row, layout::kBanner.col, kBanner);
  const layout::Rect& w = layout::now().datawindow;
  scrollup(0, app.windowattr, w.top, w.left, w.bottom, w.right);
  const layout::Rect frame = w.around();
  drawframe(177, frame.top, frame.left, frame.bottom, frame.right);
  putstring(app.labelattr, layout::kTitle.row, layout::kTitle.col, "Communication Display");

  putstring(app.labelattr, layout::kSettingsRow, layout::kPortLabelCol, "Port:");
  setcursor(layout::kSettingsRow, layout::kPortCountCol);
  conprintf("of %d", mappedports());
  showport();
  putstring(app.labelattr, layout::kSettingsRow, layout::kOptionsLabelCol, "Options:");
  putstring(app.textattr, layout::kSettingsRow, layout::kBaud.labelcol, "Baud,");
  putstring(app.textattr, layout::kSettingsRow, layout::kData.labelcol, "Data,");
  putstring(app.textattr, layout::kSettingsRow, layout::kParity.labelcol, "Parity,");
  putstring(app.textattr, layout::kSettingsRow, layout::kStop.labelcol, "Stop");
  showoptions();

  putstring(app.labelattr, layout::kLineRow, layout::kSendStatusCol, "Send Status:");
  attrbox(app.valueattr, layout::kRtsBox);
  putstring(stateattr(app.rtsstate), layout::kLineRow, layout::kRtsCol, "RTS");
  attrbox(app.valueattr, layout::kDtrBox);
  putstring(stateattr(app.dtrstate), layout::kLineRow, layout::kDtrCol, "DTR");
  putstring(app.statusattr, layout::kLineRow, layout::kReceiveCol, "(receive)");
  attrbox(app.statusattr, layout::kInputBox);
  for (const InputLine& l : kInputs)
    putstring(stateattr(app.*l.state), layout::kLineRow, l.col, l.label);
  setcursor(row, col);
}

void drawmenu() {
  const layout::Rect& b = layout::kMenuBox;
  attrbox(app.valueattr, b);
  setcursor(layout::kMenuRuleRow, b.left + 1);
  for (int c = b.left + 1; c < b.right; ++c) conputc(196);
  setcursor(layout::kMenuRuleRow, b.left);
  conputc(195);
  setcursor(layout::kMenuRuleRow, b.right);
  conputc(180);
  putstring(app.labelattr, layout::kMenuTitle.row, layout::kMenuTitle.col, "MENU");
  for (const MenuEntry& m : kMenu) {
    const int row = layout::menurow(m.fkey);
    putstring(app.labelattr, row, layout::kMenuEntryCol - int(std::strlen(m.key)), m.key);
    putstring(app.valueattr, row, layout::kMenuEntryCol, m.entry);
  }
}

void showport() {
  const int i = app.port >= 0 && app.port < 3 ? app.port : 3;
  putstring(app.valueattr, layout::kSettingsRow, layout::kPortCol, kPortNames[i]);
}

namespace {

// The cell left of the rate's field, which only a six-digit rate covers.
void restoreborrowed(const SettingField& f, const char* text) {
  if (!f.wide || int(std::strlen(text)) > f.place.width) return;
  setcursor(layout::kSettingsRow, f.place.col - 1);
  putcells(app.clearattr, ' ', 1);
}

int textcol(const SettingField& f, const char* text) {
  return f.place.col + f.place.width - int(std::strlen(text));
}

}  // namespace

void showoptions() {
  for (const SettingField& f : kSettingFields) {
    char number[8];
    const char* text = settingtext(f, f.get(app), number);
    if (!text) continue;  // the field keeps what it showed
    restoreborrowed(f, text);
    setcursor(layout::kSettingsRow, std::min(f.place.col, textcol(f, text)));
    putcells(app.valueattr, ' ', std::max(f.place.width, int(std::strlen(text))));
    conputs(text);
  }
}

void drawchoice(const SettingField& f, const char* text) {
  restoreborrowed(f, text);
  putstring(app.valueattr, layout::kSettingsRow, std::min(f.place.col, textcol(f, text)), text);
}

const char* settingtext(const SettingField& f, int32_t value, char (&buf)[8]) {
  if (f.names) return value >= 0 && value < f.namecount ? f.names[value] : nullptr;
  if (f.wide && value >= 1'000'000)
    std::snprintf(buf, sizeof buf, "%*dk", f.place.width - 1, int(value / 1000));
  else
    std::snprintf(buf, sizeof buf, "%*d", f.place.width, int(value));
  return buf;
}

void nextport() {
  int16_t row, col;
  getcursor(row, col);
  // The next mapped port up to the highest, round to the first: a port with
  // nothing mapped behind it is skipped.
  for (int step = 1; step <= kComPorts; ++step) {
    const int port = (app.port + step) % kComPorts;
    if (uint16_t(port) <= app.portcount && serportmapped(port)) {
      app.port = int16_t(port);
      break;
    }
  }
  showport();
  setcursor(row, col);
}

// Runs on every pass: it touches the page, and so the cursor, only for a
// line that changed (putstring keeps the cursor where it was). Zoomed, the
// status line shows the lines instead.
int pollmodem() {
  int changed = modemline::none;
  for (int i = 0; i < 4; ++i) {
    const InputLine& l = kInputs[i];
    const int16_t v = sermodem(app.port, 0, l.selector);
    if (v == app.*l.state) continue;
    app.*l.state = v;
    if (!layout::now().zoom) putstring(stateattr(v), layout::kLineRow, l.col, l.label);
    changed = i + 1;
  }
  return changed;
}
