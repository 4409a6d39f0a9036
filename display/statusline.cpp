#include "display/statusline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "display/datawindow.h"
#include "display/display.h"
#include "display/layout.h"
#include "include/quolan.h"
#include "screen/screen.h"
#include "serial/listports.h"
#include "serial/serial.h"

namespace {

constexpr int kWidth = layout::kPageWidth - layout::kLegendCol;
constexpr int kRateInThousands = 1'000'000;  // row 3 writes "1500k" from here

std::string devicename(const std::string& spec) { return spec == "loop" ? "loop plug" : spec; }

const char* statename(const StatusFacts& f) {
  if (f.state < 0) return f.inuse ? "in use by another program" : "not open";
  switch (f.state) {
    case SER_UNPLUGGED:
      return "unplugged: waiting";
    case SER_BACK:
      return "back";
    case SER_INUSE:
      return "in use by another program";
  }
  return "";
}

// Long enough to read the row once, short enough not to stand in the way.
constexpr int64_t kQuitHintNs = 10'000'000'000;
int64_t quithintuntil = 0;  // 0: not shown

std::string quithint() {
  if (!quithintuntil) return "";
  const int prefix = prefixkey();
  if (!prefix) return "F10 quits";
  return std::string("F10 or Ctrl-") + char('A' + prefix - 1) + " q quits";
}

bool inuseresult = false;
std::string drawn;
int drawnport = -1;
uint32_t drawnnews = 0;
long drawnbaud = -1;
int drawnfailed = 0;  // 1 the trace, 2 the log

std::string joined(const StatusPiece* pieces, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pieces[i].text;
  return s;
}

}  // namespace

void statuspieces(const StatusFacts& f, StatusPiece (&out)[kStatusPieces], int& count) {
  count = 0;
  char com[16];
  std::snprintf(com, sizeof com, "COM%d ", f.port + 1);
  out[count++] = {com, false};
  const size_t device = count++;
  if (f.baud >= kRateInThousands) out[count++] = {"  " + std::to_string(f.baud) + " baud", true};
  if (const char* s = statename(f); *s) out[count++] = {std::string("  ") + s, false};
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
  const size_t room = used < size_t(kWidth) ? size_t(kWidth) - used : 0;
  // A by-id name keeps its start and its serial number.
  out[device] = {quolan::shortenmiddle(devicename(f.spec.empty() ? "no device" : f.spec), room),
                 true};
  // The way out is named where the row has room left; it takes none from the device.
  const std::string hint = "  " + f.quithint;
  if (!f.quithint.empty() && used + out[device].text.size() + hint.size() <= size_t(kWidth))
    out[count++] = {hint, false};
}

std::string statustext(const StatusFacts& f) {
  StatusPiece pieces[kStatusPieces];
  int n;
  statuspieces(f, pieces, n);
  return joined(pieces, n).substr(0, size_t(kWidth));
}

void noteopenresult(int result) {
  inuseresult =
      result == SER_NODEVICE && std::strstr(serreason(), "in use by another program") != nullptr;
}

void startquithint() { quithintuntil = quolan::clock().now() + kQuitHintNs; }

void endquithint() {
  if (!quithintuntil) return;
  quithintuntil = 0;
  showstatusline(true);
}

int64_t quithintwait(int64_t maxns) {
  if (!quithintuntil) return maxns;
  const int64_t left = quithintuntil - quolan::clock().now();
  return left <= 0 ? 0 : std::min(left, maxns);
}

void showstatusline(bool force) {
  const uint32_t news = sernews(app.port);
  // The trace fails once for the whole run: it needs no news of the port.
  const char* tracefailed = sertracefailed();
  const char* logfailed = ::logfailed();
  if (quithintuntil && quolan::clock().now() >= quithintuntil) {
    quithintuntil = 0;
    force = true;
  }
  if (!force && app.port == drawnport && news == drawnnews && app.baud == drawnbaud &&
      drawnfailed == (*tracefailed ? 1 : 0) + (*logfailed ? 2 : 0))
    return;
  drawnfailed = (*tracefailed ? 1 : 0) + (*logfailed ? 2 : 0);
  drawnport = app.port;
  drawnnews = news;
  drawnbaud = app.baud;
  StatusFacts f;
  f.port = app.port;
  f.spec = serdevicespec(app.port);
  f.baud = app.baud;
  f.state = serstate(app.port);
  if (f.state < 0) f.state = -1;
  f.inuse = inuseresult;
  f.text = viewoptions().text && app.viewmode == 0;
  f.rowsback = datawindow::rowsback();
  f.rowskept = datawindow::rowskept();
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
  if (!force && text == drawn) return;
  drawn = text;
  int16_t row, col;
  getcursor(row, col);
  blankcells(layout::kLegendRow, 0, layout::kPageWidth);
  int at = layout::kLegendCol;
  for (int i = 0; i < n && at < layout::kPageWidth; ++i) {
    const std::string piece = pieces[i].text.substr(0, size_t(layout::kPageWidth - at));
    putstring(pieces[i].value ? app.valueattr : app.labelattr, layout::kLegendRow, at,
              piece.c_str());
    at += int(piece.size());
  }
  setcursor(row, col);
}
