// The Communication Display's fixed panel: title, port and settings line,
// the modem line boxes, the framed data window and the function-key menu,
// and the fields that change while the display runs.
#include <cstdint>
#include <cstdio>

#include "display/display.h"
#include "display/settingsrow.h"
#include "serial/serial.h"
#include "screen/screen.h"

namespace {

// 32 cells, one blank at each end.
constexpr char kBanner[] = " QUOLAN - a serial line monitor ";
static_assert(sizeof kBanner - 1 == 32);

constexpr int kSettingsRow = 3;
constexpr int kLineRow = 5;

struct MenuEntry {
  int row, keycol;
  const char* key;
  const char* entry;
};
constexpr MenuEntry kMenu[] = {
    {12, 3, "F1", "-Help"},  {13, 3, "F2", "-Port"},    {14, 3, "F3", "-Options"},
    {15, 3, "F4", "-RTS"},   {16, 3, "F5", "-DTR"},     {17, 3, "F6", "-ASCII"},
    {18, 3, "F7", "-Send"},  {19, 3, "F8", "-Capture"}, {20, 3, "F9", "-Handshaking"},
    {21, 2, "F10", "-Quit"},
};

// The modem inputs in the order the poll looks at them; the index + 1 is
// the line number the poll reports.
struct InputLine {
  int16_t AppState::*state;
  int selector;
  int col;
  const char* label;
};
constexpr InputLine kInputs[] = {
    {&AppState::ctsstate, 5, 56, "CTS"},
    {&AppState::dsrstate, 6, 61, "DSR"},
    {&AppState::cdstate, 7, 66, "CD"},
    {&AppState::ristate, 8, 70, "RI"},
};

constexpr const char* kPortNames[] = {"COM1", "COM2", "COM3", "COM4"};

int stateattr(int state) { return state ? app.valueattr : app.textattr; }

// A box whose cells are first blanked in `attr`, so that its frame, written
// through the console, takes that attribute.
void attrbox(int attr, int top, int left, int bottom, int right) {
  scrollup(0, attr, top, left, bottom, right);
  drawbox(top, left, bottom, right);
}

}  // namespace

void drawpanel() {
  int16_t row, col;
  getcursor(row, col);
  clearscreen();
  putstring(app.labelattr, 1, 24, kBanner);
  scrollup(0, app.windowattr, 9, 20, 21, 76);
  drawframe(177, 8, 19, 22, 77);
  putstring(app.labelattr, 7, 31, "Communication Display");

  putstring(app.labelattr, kSettingsRow, 6, "Port:");
  setcursor(kSettingsRow, 17);
  conprintf("of %u", unsigned(uint16_t(app.portcount + 1)));
  showport();
  putstring(app.labelattr, kSettingsRow, 23, "Options:");
  putstring(app.textattr, kSettingsRow, 38, "Baud,");
  putstring(app.textattr, kSettingsRow, 46, "Data,");
  putstring(app.textattr, kSettingsRow, 58, "Parity,");
  putstring(app.textattr, kSettingsRow, 69, "Stop");
  showoptions();

  putstring(app.labelattr, kLineRow, 6, "Send Status:");
  attrbox(app.valueattr, 4, 19, 6, 23);
  putstring(stateattr(app.rtsstate), kLineRow, 20, "RTS");
  attrbox(app.valueattr, 4, 24, 6, 28);
  putstring(stateattr(app.dtrstate), kLineRow, 25, "DTR");
  putstring(app.statusattr, kLineRow, 45, "(receive)");
  attrbox(app.statusattr, 4, 55, 6, 72);
  for (const InputLine& l : kInputs) putstring(stateattr(app.*l.state), kLineRow, l.col, l.label);
  setcursor(row, col);
}

void drawmenu() {
  attrbox(app.valueattr, 8, 0, 22, 17);
  setcursor(11, 1);
  for (int c = 1; c <= 16; ++c) conputc(196);
  setcursor(11, 0);
  conputc(195);
  setcursor(11, 17);
  conputc(180);
  putstring(app.labelattr, 10, 7, "MENU");
  for (const MenuEntry& m : kMenu) {
    putstring(app.labelattr, m.row, m.keycol, m.key);
    putstring(app.valueattr, m.row, 5, m.entry);
  }
}

void showport() {
  const int i = app.port >= 0 && app.port < 3 ? app.port : 3;
  putstring(app.valueattr, kSettingsRow, 12, kPortNames[i]);
}

void showoptions() {
  for (const SettingField& f : kSettingFields) {
    char number[8];
    const char* text = settingtext(f, app.*f.setting, number);
    if (!text) continue;  // the field keeps what it showed
    setcursor(kSettingsRow, f.col);
    putcells(app.valueattr, ' ', f.width);
    conputs(text);
  }
}

const char* settingtext(const SettingField& f, int16_t value, char (&buf)[8]) {
  if (f.names) return value >= 0 && value < f.namecount ? f.names[value] : nullptr;
  std::snprintf(buf, sizeof buf, "%*d", f.width, value);
  return buf;
}

int nextport() {
  int16_t row, col;
  getcursor(row, col);
  if (uint16_t(app.port) >= app.portcount)
    app.port = 0;
  else
    app.port = int16_t(app.port + 1);
  showport();
  setcursor(row, col);
  return 0;
}

// Runs on every pass: it touches the page, and so the cursor, only for a
// line that changed (putstring keeps the cursor where it was).
int pollmodem() {
  int changed = 0;
  for (int i = 0; i < 4; ++i) {
    const InputLine& l = kInputs[i];
    const int16_t v = sermodem(app.port, 0, l.selector);
    if (v == app.*l.state) continue;
    app.*l.state = v;
    putstring(stateattr(v), kLineRow, l.col, l.label);
    changed = i + 1;
  }
  return changed;
}
