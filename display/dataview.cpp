// The data window: every sent and received byte as text in the current view
// mode, one running stream told apart by attribute only. With the text
// option the ASCII view reads the stream as a terminal would (textreader)
// and the window keeps its rows for PgUp, PgDn and End (datawindow).
#include <cstdint>

#include "base/clock.h"
#include "display/datawindow.h"
#include "display/display.h"
#include "display/layout.h"
#include "display/statusline.h"
#include "display/textreader.h"
#include "screen/screen.h"
#include "serial/serial.h"

namespace {

// The options in force, the reading of each direction and the timestamps' state.
struct DataView {
  ViewOptions options;
  TextReader readers[2];  // received, sent
  // The byte of the received run being shown; -1 none (its time is now).
  int32_t runindex = -1;
  // The form the prefix key's t turns on.
  Stamps chosenstamps = Stamps::time;
  // `start` counts from the display's start.
  int64_t stamporigin = 0;
};
DataView view;

bool textreading() { return view.options.text && app.viewmode == 0; }

constexpr const char* kStampsOn = "Timestamps on: each line starts with the time it came.";
constexpr const char* kStampsOff = "Timestamps off.";
constexpr const char* kStampsNeedText =
    "Timestamps are for the text view: start quolan with -x (or -T).";

constexpr int kScrollRows = 12;
struct ScrollKey {
  KeyCode key;
  int rows;  // back (positive) or forward; 0 the live end
};
constexpr ScrollKey kScrollKeys[] = {
    {keys::pgup, kScrollRows},
    {keys::pgdn, -kScrollRows},
    {keys::end, 0},
};

constexpr const char* kViewNames[] = {"ASCII  ", "Decimal", "Hex    ", "Binary "};

// The text of one value, at most 8 characters and the terminating zero.
void rendervalue(int value, char* out) {
  // An extended key arrives as its whole KeyCode; every mode shows the byte
  // the port was given, its low byte, so Hex stays two digits.
  const unsigned b = unsigned(value) & 0xFF;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int n = 0;
  switch (app.viewmode) {
    case 0:
      if (b) out[n++] = char(b);
      break;
    case 1:
      if (b >= 100) out[n++] = char('0' + b / 100);
      if (b >= 10) out[n++] = char('0' + b / 10 % 10);
      out[n++] = char('0' + b % 10);
      break;
    case 2:
      out[n++] = kDigits[b >> 4];
      out[n++] = kDigits[b & 0xF];
      break;
    case 3:
      for (int bit = 7; bit >= 0; --bit) out[n++] = (b >> bit) & 1 ? '1' : '0';
      break;
    default:
      break;
  }
  out[n] = 0;
}

}  // namespace

void giveviewoptions(const ViewOptions& o) {
  view.options = o;
  view.chosenstamps = o.stamps != Stamps::none ? o.stamps : Stamps::time;
  view.stamporigin = quolan::clock().now();
}
const ViewOptions& viewoptions() { return view.options; }

WindowFacts windowfacts() {
  return {textreading(), datawindow::rowsback(), datawindow::rowskept()};
}

void showbyte(int value, int sent) {
  if (sent && view.options.hidesent) return;
  if (textreading()) {
    TextReader& r = view.readers[sent ? 1 : 0];
    readtext(r, uint8_t(value), sent ? app.sentattr : app.inverseattr, sent != 0);
    return;
  }
  char text[10];
  rendervalue(value, text);
  putdata(text, sent);
}

void showrun(const uint8_t* bytes, int count, int sent) {
  datawindow::beginrun();
  for (int i = 0; i < count; ++i) showbyte(bytes[i], sent);
  datawindow::endrun();
}

void putdata(const char* text, int sent) {
  const int attr = sent ? app.sentattr : app.inverseattr;
  for (; *text; ++text) {
    datawindow::endpendingwrap();
    datawindow::put(static_cast<unsigned char>(*text), attr);
    if (++app.datacol > layout::now().datawindow.right) datawindow::newline(true);
  }
}

void showreceived(const uint8_t* run, int32_t n) {
  if (!textreading() || textstamps() == Stamps::none) {
    showrun(run, int(n), 0);
    return;
  }
  datawindow::beginrun();
  for (view.runindex = 0; view.runindex < n; ++view.runindex) showbyte(run[view.runindex], 0);
  view.runindex = -1;
  datawindow::endrun();
}

int64_t linearrival(bool sent) {
  return !sent && view.runindex >= 0 ? serarrival(app.port, view.runindex) : quolan::clock().now();
}

void togglestamps() {
  // Zoomed, row 0 is the data window's: the next line's time says it.
  const bool say = !layout::now().zoom;
  if (say) blankcells(layout::kMessageRow, 0, layout::now().cols);
  if (!view.options.text) {
    if (say) putstring(app.labelattr, layout::kMessageRow, 0, kStampsNeedText);
    return;
  }
  const bool on = textstamps() == Stamps::none;
  view.options.stamps = on ? view.chosenstamps : Stamps::none;
  textstamps(view.options.stamps);
  if (say) putstring(app.labelattr, layout::kMessageRow, 0, on ? kStampsOn : kStampsOff);
}

void showevent(const char* words, int64_t t) {
  if (textreading()) textevent(words, app.valueattr, t);
}

void resetdataview() {
  datawindow::keeprows(view.options.text);
  for (TextReader& r : view.readers) r = TextReader{};
  textlines(view.options.text ? view.options.stamps : Stamps::none, view.stamporigin);
}

bool scrollkey(KeyCode key) {
  if (!view.options.text) return false;
  for (const ScrollKey& s : kScrollKeys)
    if (s.key == key) {
      const int rows = s.rows ? s.rows : -datawindow::rowsback();
      if (datawindow::scrollback(rows)) showstatusline(windowfacts(), true);
      return true;
    }
  return false;
}

void tolive() {
  if (datawindow::scrollback(-datawindow::rowsback())) showstatusline(windowfacts(), true);
}

void nextview() {
  app.viewmode = app.viewmode == 3 ? 0 : ViewMode(app.viewmode + 1);
  textmoved();
  showview();
}

void showview() {
  if (app.viewmode < 0 || app.viewmode > 3) return;
  int16_t row, col;
  getcursor(row, col);
  putstring(app.valueattr, layout::kViewName.row, layout::kViewName.col, kViewNames[app.viewmode]);
  setcursor(row, col);
}
