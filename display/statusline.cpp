#include "display/statusline.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "display/display.h"
#include "display/layout.h"
#include "include/quolan.h"
#include "screen/screen.h"
#include "serial/listports.h"
#include "serial/portwords.h"
#include "serial/serial.h"

namespace {

constexpr int kRateInThousands = 1'000'000;  // row 3 writes "1500k" from here
constexpr const char* kLineNames[6] = {"RTS", "DTR", "CTS", "DSR", "CD", "RI"};

int rowwidth() { return layout::now().cols - layout::kLegendCol; }

std::string devicename(const std::string& spec) {
  return spec == quolan::kLoopPlug ? "loop plug" : spec;
}

std::string statename(const StatusFacts& f) {
  if (f.state < 0) {
    if (f.denied) return "permission denied";
    return f.inuse ? "in use by another program" : "not open";
  }
  switch (f.state) {
    case SER_UNPLUGGED:
      return "unplugged: waiting";
    case SER_BACK:
      // A device named by what it is may be back under another name.
      return f.where.empty() ? "back" : "back as " + f.where;
    case SER_INUSE:
      return "in use by another program";
  }
  return "";
}

// Long enough to read the row once, short enough not to stand in the way.
constexpr int64_t kQuitHintNs = 10'000'000'000;
// What the row was told and what it drew, to draw it only when that changes.
struct StatusRow {
  int64_t quithintuntil = 0;  // 0: not shown
  bool yieldedrow = false;
  bool inuseresult = false;
  bool deniedresult = false;
  std::string drawn;
  int drawnport = -1;
  uint32_t drawnnews = 0;
  long drawnbaud = -1;
  int drawnfailed = 0;  // 1 the trace, 2 the log
  // The window as last handed, and as drawn.
  WindowFacts handed, drawnwindow;
  // Zoomed: the line and the modem lines as drawn.
  std::string drawnline;
  bool drawnlines[6] = {};
};
StatusRow status;

std::string quithint() {
  if (!status.quithintuntil) return "";
  const std::string prefix = prefixkeyname();
  return prefix.empty() ? "F10 quits" : "F10 or " + prefix + " q quits";
}

// Zoomed, rows 3 and 5 in short.
void zoomfacts(StatusFacts& f) {
  if (!layout::now().zoom) return;
  f.line = linewords();
  const int16_t states[6] = {app.rtsstate, app.dtrstate, app.ctsstate,
                             app.dsrstate, app.cdstate,  app.ristate};
  for (int i = 0; i < 6; ++i) f.lines[i] = states[i] != 0;
}

std::string joined(const StatusPiece* pieces, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pieces[i].text;
  return s;
}

}  // namespace

void statuspieces(const StatusFacts& f, StatusPiece (&out)[kStatusPieces], int& count) {
  count = 0;
  out[count++] = {"COM" + std::to_string(f.port + 1) + " ", false};
  const size_t device = count++;
  if (!f.line.empty()) {
    out[count++] = {"  " + f.line + " ", true};
    for (int i = 0; i < 6; ++i)
      out[count++] = {std::string(" ") + kLineNames[i], true, !f.lines[i]};
  } else if (f.baud >= kRateInThousands) {
    out[count++] = {"  " + std::to_string(f.baud) + " baud", true};
  }
  if (const std::string s = statename(f); !s.empty()) out[count++] = {"  " + s, false};
  if (f.framing || f.parity || f.overrun || f.breaks) {
    char counts[96];
    std::snprintf(counts, sizeof counts, "  framing %u  parity %u  overrun %u  break %u", f.framing,
                  f.parity, f.overrun, f.breaks);
    out[count++] = {counts, true};
  }
  if (!f.tracefailed.empty()) out[count++] = {"  trace not written: " + f.tracefailed, false};
  if (!f.logfailed.empty()) out[count++] = {"  log not written: " + f.logfailed, false};
  if (f.text) out[count++] = {"  text", true};
  if (f.rowsback > 0) {
    char back[80];
    std::snprintf(back, sizeof back, "  %d of %d rows back   PgUp PgDn -scroll   End -live",
                  f.rowsback, f.rowskept);
    out[count++] = {back, false};
  }
  size_t used = 0;
  for (int i = 0; i < count; ++i)
    if (size_t(i) != device) used += out[i].text.size();
  const size_t width = size_t(rowwidth());
  const size_t room = used < width ? width - used : 0;
  // A by-id name keeps its start and its serial number.
  out[device] = {quolan::shortenmiddle(devicename(f.spec.empty() ? "no device" : f.spec), room),
                 true};
  // The way out is named where the row has room left; it takes none from the device.
  const std::string hint = "  " + f.quithint;
  if (!f.quithint.empty() && used + out[device].text.size() + hint.size() <= width)
    out[count++] = {hint, false};
}

std::string statustext(const StatusFacts& f) {
  StatusPiece pieces[kStatusPieces];
  int n;
  statuspieces(f, pieces, n);
  return joined(pieces, n).substr(0, size_t(rowwidth()));
}

void noteopenresult(int result) {
  status.inuseresult = result == SER_NODEVICE && sercause() == SER_BUSY;
  status.deniedresult = result == SER_NODEVICE && sercause() == SER_DENIED;
}

void yieldstatusline(bool yielded) {
  status.yieldedrow = yielded;
  if (!yielded) showstatusline(status.handed, true);
}

void startquithint() { status.quithintuntil = quolan::clock().now() + kQuitHintNs; }

void endquithint() {
  if (!status.quithintuntil) return;
  status.quithintuntil = 0;
  showstatusline(status.handed, true);
}

int64_t quithintwait(int64_t maxns) {
  if (!status.quithintuntil) return maxns;
  const int64_t left = status.quithintuntil - quolan::clock().now();
  return left <= 0 ? 0 : std::min(left, maxns);
}

void showstatusline(const WindowFacts& window, bool force) {
  status.handed = window;
  if (status.quithintuntil && quolan::clock().now() >= status.quithintuntil) {
    status.quithintuntil = 0;
    force = true;
  }
  if (status.yieldedrow) return;
  const uint32_t news = sernews(app.port);
  // The trace fails once for the whole run: it needs no news of the port.
  const char* tracefailed = sertracefailed();
  const char* logfailed = ::logfailed();
  StatusFacts f;
  zoomfacts(f);
  // A modem line that changes changes the row's attributes, not its text.
  if (f.line != status.drawnline || !std::equal(f.lines, f.lines + 6, status.drawnlines))
    force = true;
  // The count of rows kept shows only while the window is back.
  const bool windowsame = window.text == status.drawnwindow.text &&
                          window.rowsback == status.drawnwindow.rowsback &&
                          (!window.rowsback || window.rowskept == status.drawnwindow.rowskept);
  if (!force && app.port == status.drawnport && news == status.drawnnews &&
      app.baud == status.drawnbaud &&
      status.drawnfailed == (*tracefailed ? 1 : 0) + (*logfailed ? 2 : 0) && windowsame)
    return;
  status.drawnwindow = window;
  status.drawnline = f.line;
  std::copy(f.lines, f.lines + 6, status.drawnlines);
  status.drawnfailed = (*tracefailed ? 1 : 0) + (*logfailed ? 2 : 0);
  status.drawnport = app.port;
  status.drawnnews = news;
  status.drawnbaud = app.baud;
  f.port = app.port;
  f.spec = serdevicespec(app.port);
  const std::string where = serdevicewhere(app.port);
  f.where = where.substr(where.find_last_of('/') + 1);
  f.baud = app.baud;
  f.state = serstate(app.port);
  if (f.state < 0) f.state = -1;
  f.inuse = status.inuseresult;
  f.denied = status.deniedresult;
  f.text = window.text;
  f.rowsback = window.rowsback;
  f.rowskept = window.rowskept;
  f.tracefailed = tracefailed;
  f.logfailed = logfailed;
  f.quithint = quithint();
  SerLineErrors e{};
  if (f.state >= 0 && sererrors(app.port, e) == 0) {
    f.framing = e.framing;
    f.parity = e.parity;
    f.overrun = e.overrun;
    f.breaks = e.breaks;
  }
  StatusPiece pieces[kStatusPieces];
  int n;
  statuspieces(f, pieces, n);
  std::string text = joined(pieces, n);
  if (!force && text == status.drawn) return;
  status.drawn = text;
  int16_t row, col;
  getcursor(row, col);
  const int statusrow = layout::now().legendrow, cols = layout::now().cols;
  blankcells(statusrow, 0, cols);
  int at = layout::kLegendCol;
  for (int i = 0; i < n && at < cols; ++i) {
    const std::string piece = pieces[i].text.substr(0, size_t(cols - at));
    const int attr = pieces[i].off ? app.textattr : pieces[i].value ? app.valueattr : app.labelattr;
    putstring(attr, statusrow, at, piece.c_str());
    at += int(piece.size());
  }
  setcursor(row, col);
}
