// XMODEM, YMODEM and ZMODEM by lrzsz's programs: the file row that names the
// file and the protocol, and the loop that bridges the program to the port
// while it runs. The data window is left alone meanwhile (the program reads
// the port, not the display); the capture file and the trace get the bytes
// as on any other pass.
#include "display/protocols.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/childprogram.h"
#include "base/clock.h"
#include "display/display.h"
#include "display/layout.h"
#include "display/lineeditor.h"
#include "display/statusline.h"
#include "include/rxflow.h"
#include "screen/screen.h"
#include "serial/serial.h"

namespace {

using layout::kMessageRow;

using layout::filerow, layout::legendrow, layout::pagewidth;

struct ProtocolInfo {
  const char* name;
  const char* sender;
  const char* receiver;
};
constexpr ProtocolInfo kProtocols[] = {
    {"XMODEM", "sx", "rx"},
    {"YMODEM", "sb", "rb"},
    {"ZMODEM", "sz", "rz"},
};
constexpr int kProtocolCount = int(std::size(kProtocols));

constexpr int kCaptionCol = 1, kProtocolCol = 15, kFileLabelCol = 23;
constexpr int kFieldCol = 29, kFieldWidth = 48;
constexpr const char* kLegend =
    "F1 -help  \x11--\x10 -protocol  \x18\x19 -name  ESC -forget it  \x11\xC4\xD9,F10 -start";
constexpr const char* kHelpFile = "keys.hlp";

// What lrzsz's programs send when they are stopped: CAN bytes that cancel
// the transfer at the far end, and backspaces that take them off a
// terminal's screen. A stopped program's own come after what it wrote
// before (a slow line's worth), which is thrown away: these are sent instead.
constexpr uint8_t kCancel[] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18,
                               0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08};

// Stopped with ESC: a program that has not ended after this is killed.
constexpr int64_t kStopGrace = 1'000'000'000;
// The progress row is drawn at most this often.
constexpr int64_t kProgressEvery = 100'000'000;
constexpr int64_t kHearEvery = 20'000'000;
constexpr int64_t kMs = 1'000'000;
// Lines said by the program are kept to this length.
constexpr size_t kLineKept = 512;
// The program's bytes are taken a little at a time, so that no more of them
// wait for a slow line than a serial device's own queue would hold; much
// less would cost a fast line (a pty) dearly in calls.
constexpr size_t kProgramRun = 4096;

// What the protocol row was last given, for the next time it asks.
struct ProtocolRow {
  Protocol rowsend = Protocol::zmodem, rowreceive = Protocol::zmodem;
  char sendname[kFieldWidth + 1] = "";
  char receivename[kFieldWidth + 1] = "";
};
ProtocolRow asked;

const char* protocolname(Protocol p) { return kProtocols[int(p)].name; }

bool hasfield(bool send, Protocol p) { return send || p == Protocol::xmodem; }

void say(int attr, const std::string& text) {
  blankcells(kMessageRow, 0, pagewidth());
  putstring(attr, kMessageRow, 0, text.substr(0, pagewidth()).c_str());
}

void drawrow(bool send, Protocol p, const char* name) {
  blankcells(filerow(), 0, pagewidth());
  putstring(app.labelattr, filerow(), kCaptionCol, send ? "Send with" : "Receive with");
  putstring(app.valueattr, filerow(), kProtocolCol, protocolname(p));
  if (hasfield(send, p)) {
    putstring(app.labelattr, filerow(), kFileLabelCol, "file:");
    setcursor(filerow(), kFieldCol);
    putcells(app.inverseattr, ' ', kFieldWidth);
    putstring(app.inverseattr, filerow(), kFieldCol, name);
  } else {
    putstring(app.labelattr, filerow(), kFileLabelCol, "under the sender's names, here");
  }
}

// The protocol stepped with Left and Right; returns the key that ends the choice.
KeyCode chooseprotocol(bool send, Protocol& p, const char* name) {
  for (;;) {
    drawrow(send, p, name);
    setcursor(filerow(), kProtocolCol - 1);
    const KeyCode k = getkey();
    if (k == keys::left) {
      p = Protocol((int(p) + kProtocolCount - 1) % kProtocolCount);
    } else if (k == keys::right) {
      p = Protocol((int(p) + 1) % kProtocolCount);
    } else if (k == keys::f1) {
      givehelp(kHelpFile);
    } else if (k == keys::enter || k == keys::esc || k == keys::f10 || k == keys::up ||
               k == keys::down) {
      return k;
    }
  }
}

// What the name field shows, blanks dropped as the field editor drops them
// when it keeps an edit: Up leaves the field without keeping it, and here
// it only moves to the protocol.
void keepfield(char* name) {
  uint8_t cells[kFieldWidth * 2];
  readcells(filerow(), kFieldCol, kFieldWidth, cells);
  int n = 0;
  for (int i = 0; i < kFieldWidth; ++i)
    if (cells[i * 2] != ' ') name[n++] = char(cells[i * 2]);
  name[n] = 0;
}

// The file row as a dialog: true to start, with the protocol and the name.
bool askrow(bool send, Protocol& p, char* name) {
  std::vector<uint8_t> saved(size_t(pagewidth()) * 2);
  readcells(filerow(), 0, pagewidth(), saved.data());
  int16_t row, col;
  getcursor(row, col);
  blankcells(legendrow(), 0, pagewidth());
  putstring(app.labelattr, legendrow(), layout::kLegendCol, kLegend);
  bool infield = send;
  bool go = false;
  for (;;) {
    if (!hasfield(send, p)) infield = false;
    KeyCode k;
    if (infield) {
      drawrow(send, p, name);
      k = editfield(name, filerow(), kFieldCol, kFieldWidth, kHelpFile);
      if (k == keys::up) keepfield(name);
    } else {
      k = chooseprotocol(send, p, name);
    }
    if (k == keys::esc) break;
    if (k == keys::f1) {
      givehelp(kHelpFile);
    } else if (k == keys::up || k == keys::down) {
      infield = !infield;
    } else if (k == keys::enter || k == keys::f10) {
      // A file to send, or to receive into, has to be named first.
      if (hasfield(send, p) && !name[0]) {
        infield = true;
        continue;
      }
      go = true;
      break;
    }
  }
  writecells(filerow(), 0, pagewidth(), saved.data());
  blankcells(legendrow(), 0, pagewidth());
  setcursor(row, col);
  return go;
}

enum class End { done, stopped, gone };

struct Outcome {
  End end = End::done;
  int status = 0;
  bool killed = false;
};

// Bytes on their way from one side to the other: what is left of a run.
struct Run {
  size_t from = 0, to = 0;
  bool empty() const { return from == to; }
};

void drawprogress(const std::string& line) {
  blankcells(legendrow(), 0, pagewidth());
  const std::string shown = printable(line, pagewidth() - layout::kLegendCol);
  putstring(app.labelattr, legendrow(), layout::kLegendCol, shown.c_str());
}

// The program's input and output bridged to the port until it ends.
Outcome bridge(quolan::ChildProgram& child, ProgramNews& news) {
  static uint8_t toprogram[kRxSize];
  static uint8_t fromprogram[kProgramRun];
  Run in, out;
  bool outdone = false, errdone = false;
  Outcome o;
  bool stopping = false;
  int64_t stoppedat = 0, drawnat = 0, heardat = 0;
  std::string drawn;
  auto stop = [&](End why) {
    if (stopping) return;
    stopping = true;
    stoppedat = quolan::clock().now();
    o.end = why;
    child.stop();
    out = Run{};
  };
  for (;;) {
    bool busy = false;
    rxflowstep(uint16_t(serrxcount(app.port)), togglerts, toggledtr);

    // The port's bytes to the program; a few runs a pass, so that keys
    // are looked at.
    for (int i = 0; i < 16; ++i) {
      if (in.empty()) {
        const int32_t n = serreadblock(app.port, toprogram, kRxSize);
        if (n == SER_NODEVICE) stop(End::gone);
        if (n <= 0) break;
        capturebytes(toprogram, n);
        in = Run{0, size_t(n)};
        busy = true;
      }
      const long w = child.writein(toprogram + in.from, in.to - in.from);
      if (w == 0) break;
      // A program that reads no more takes nothing: the bytes go nowhere.
      in.from = w < 0 ? in.to : in.from + size_t(w);
      busy = true;
    }

    // The program's bytes to the port; once it is stopped, nowhere.
    while (stopping && !outdone) {
      const long r = child.readout(fromprogram, sizeof fromprogram);
      if (r < 0) outdone = true;
      if (r <= 0) break;
      busy = true;
    }
    for (int i = 0; i < 16 && !stopping; ++i) {
      // Less than a transmit ring's worth: more of it first, where there
      // is more, so that the ring goes to the device full (one call a ring).
      if (out.to - out.from < size_t(kTxSize) && !outdone) {
        const size_t held = out.to - out.from;
        std::memmove(fromprogram, fromprogram + out.from, held);
        out = Run{0, held};
        const long r = child.readout(fromprogram + held, sizeof fromprogram - held);
        if (r < 0) outdone = true;
        if (r > 0) {
          out.to += size_t(r);
          busy = true;
        }
      }
      if (out.empty()) break;
      const int32_t w = serwriteblock(app.port, fromprogram + out.from, int32_t(out.to - out.from));
      if (w < 0) {
        stop(End::gone);
        out = Run{};
        break;
      }
      if (w == 0) break;
      out.from += size_t(w);
      busy = true;
    }
    // Held bytes wait for the port's room, not for more of them.
    child.wakeforoutput(out.empty());

    // What it says, looked at now and then while bytes flow: a look costs
    // a system call, and the row shows it at most this often anyway.
    const int64_t t = quolan::clock().now();
    if (!errdone && (!busy || t - heardat >= kHearEvery)) {
      heardat = t;
      char said[512];
      for (long m; (m = child.readerr(said, sizeof said)) != 0;) {
        if (m < 0) {
          errdone = true;
          break;
        }
        hear(news, said, size_t(m));
      }
    }
    if (news.progress != drawn && t - drawnat >= kProgressEvery) {
      drawn = news.progress;
      drawnat = t;
      drawprogress(drawn);
    }

    if (pollmodem()) busy = true;
    const KeyCode k = pollkey();
    if (k == keys::esc || k == keys::f10) stop(End::stopped);
    if (stopping && !o.killed && t - stoppedat >= kStopGrace) {
      child.kill();
      o.killed = true;
    }
    if (outdone && out.empty() && child.ended(o.status)) return o;
    if (!busy) idlewait(!in.empty() ? 1 * kMs : outdone ? 10 * kMs : kProgressEvery);
  }
}

// Queued behind what the transmit ring holds, which a slow line takes a
// while to send; a port that takes nothing for a second is given up.
void sendcancel() {
  size_t sent = 0;
  const int64_t until = quolan::clock().now() + kStopGrace;
  while (sent < sizeof kCancel && quolan::clock().now() < until) {
    const int32_t n = serwriteblock(app.port, kCancel + sent, int32_t(sizeof kCancel - sent));
    if (n < 0) return;
    sent += size_t(n);
    if (sent < sizeof kCancel) idlewait(10 * kMs);
  }
}

std::string sizetext(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_size) + " bytes";
}

std::string resulttext(Protocol p, bool send, const std::string& path, const Outcome& o,
                       const ProgramNews& news) {
  const std::string head = std::string(protocolname(p)) + ": ";
  if (o.end == End::stopped) return head + "stopped; the far end was told (CAN)";
  if (o.end == End::gone) return head + "stopped: the port's device went away";
  if (o.status != 0) {
    const std::string why = failurereason(news);
    const char* program = send ? kProtocols[int(p)].sender : kProtocols[int(p)].receiver;
    return head + (why.empty()
                       ? std::string(program) + " ended with status " + std::to_string(o.status)
                       : why);
  }
  if (send) return head + "sent " + path + ", " + sizetext(path);
  std::vector<std::string> got = news.receiving;
  if (got.empty() && !path.empty()) got.push_back(path);
  if (got.empty()) return head + "nothing received";
  if (got.size() == 1) return head + "received " + got[0] + ", " + sizetext(got[0]);
  long long total = 0;
  for (const std::string& name : got) {
    struct stat st;
    if (stat(name.c_str(), &st) == 0) total += st.st_size;
  }
  return head + "received " + std::to_string(got.size()) + " files, " + std::to_string(total) +
         " bytes (the last " + got.back() + ")";
}

void runprogram(Protocol p, bool send, const std::string& path) {
  const char* program = send ? kProtocols[int(p)].sender : kProtocols[int(p)].receiver;
  const std::string found = quolan::ChildProgram::findonpath(program);
  const std::string head = std::string(protocolname(p)) + ": ";
  if (found.empty()) {
    say(app.windowattr, std::string(protocolname(p)) + " needs " + program +
                            " (lrzsz), which is not on PATH: apt install lrzsz");
    return;
  }
  const int16_t state = serstate(app.port);
  if (state != SER_PORTOPEN && state != SER_BACK) {
    say(app.windowattr,
        head + (state < 0 ? "the port is not open" : "the port's device is not there"));
    return;
  }
  std::vector<std::string> argv = protocolargs(p, send, path);
  argv[0] = found;
  quolan::ChildProgram child;
  std::string why;
  if (!child.start(argv, why)) {
    say(app.windowattr, head + "cannot start " + found + ": " + why);
    return;
  }
  say(app.labelattr,
      head + (send ? "sending " + path : std::string("receiving")) + "   ESC stops it");
  yieldstatusline(true);
  blankcells(legendrow(), 0, pagewidth());
  ProgramNews news;
  const Outcome o = bridge(child, news);
  if (o.end == End::stopped) sendcancel();
  flushcapture();
  blankcells(legendrow(), 0, pagewidth());
  yieldstatusline(linemodeon());
  say(o.end == End::done && o.status == 0 ? app.labelattr : app.windowattr,
      resulttext(p, send, path, o, news));
}

bool printableascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

void said(ProgramNews& n, const std::string& line) {
  n.saidbefore = n.said;
  n.said = line;
  static constexpr char kReceiving[] = "Receiving: ";
  if (line.rfind(kReceiving, 0) == 0) n.receiving.push_back(line.substr(sizeof kReceiving - 1));
}

}  // namespace

void hear(ProgramNews& n, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') {
      if (n.partial.size() < kLineKept) n.partial.push_back(c);
      continue;
    }
    const std::string line = trimmed(n.partial);
    n.partial.clear();
    if (!line.empty()) n.progress = line;
    if (c == '\r') {
      n.unsaid = !line.empty();
      continue;
    }
    if (!line.empty())
      said(n, line);
    else if (n.unsaid)
      said(n, n.progress);
    n.unsaid = false;
  }
}

std::string printable(const std::string& text, size_t width) {
  std::string out;
  for (unsigned char c : text) out.push_back(printableascii(c) ? char(c) : '?');
  return trimmed(trimmed(out).substr(0, width));
}

std::vector<std::string> protocolargs(Protocol p, bool send, const std::string& path) {
  // A name that starts with '-' is no option.
  const std::string file = !path.empty() && path[0] == '-' ? "./" + path : path;
  const ProtocolInfo& info = kProtocols[int(p)];
  if (send) {
    if (p == Protocol::ymodem) return {info.sender, "-k", file};
    return {info.sender, file};
  }
  if (p == Protocol::xmodem) return {info.receiver, "-c", file};
  // Never over an existing file: a name that is taken gets a number.
  return {info.receiver, "-E"};
}

std::string failurereason(const ProgramNews& n) {
  if (n.said == "Transfer incomplete" && !n.saidbefore.empty()) {
    std::string before = printable(n.saidbefore, pagewidth());
    if (before.ends_with('.')) before.pop_back();
    return before + "; transfer incomplete";
  }
  return printable(n.said, pagewidth());
}

void resetprotocols() {
  asked.rowsend = asked.rowreceive = Protocol::zmodem;
  asked.sendname[0] = asked.receivename[0] = 0;
}

void protocolsend(int protocol) {
  Protocol p = protocol < 0 ? asked.rowsend : Protocol(protocol);
  if (!askrow(true, p, asked.sendname)) return;
  if (protocol < 0) asked.rowsend = p;
  const std::string path = resolvename(asked.sendname);
  // As the send file's dialog: a file that cannot be read is not sent.
  if (filesize(path.c_str()) < 0) {
    say(app.windowattr, "Cannot open this file");
    return;
  }
  runprogram(p, true, path);
}

void protocolreceive() {
  Protocol p = asked.rowreceive;
  if (!askrow(false, p, asked.receivename)) return;
  asked.rowreceive = p;
  std::string path;
  if (p == Protocol::xmodem) {
    path = resolvename(asked.receivename);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
      say(app.windowattr, "XMODEM: " + path + " is there already; name a new file");
      return;
    }
  }
  runprogram(p, false, path);
}
