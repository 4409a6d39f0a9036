// The Communication Display's polling loop: one received byte, the receive
// flow control, the modem inputs, one byte of the send file and one key per
// pass, and a sleep when a pass found nothing to do.
#include <cstdint>
#include <cstdio>

#include "display/display.h"
#include "display/hexinput.h"
#include "display/layout.h"
#include "display/lineeditor.h"
#include "display/protocols.h"
#include "display/statusline.h"
#include "display/typing.h"
#include "include/rxflow.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "settings/settings.h"

namespace {

// With nothing timed to wait for, the loop still looks round this often.
constexpr int64_t kIdleWait = 60'000'000'000;

constexpr char kLoopNotice[] = "No serial port found: COM1 is the built-in loopback plug.";

struct PortMessage {
  int result;
  const char* text;
};
constexpr PortMessage kPortMessages[] = {
    {SER_BADPORT, "This port not available.  Press <F2> again."},
    {SER_NODEVICE, "This port not available.  Press <F2> again."},
    {SER_ALREADYOPEN, "Port already setup.  Error = -3.  Call KVB."},
    {SER_BADBUFFER, "Invalid buffer size.  Error = -4.  Call KVB."},
    {SER_NOMEMORY, "No memory available.  Error = -5.  Call KVB."},
    {SER_NOTOPEN, "Port is not opened.  Error = -6.  Call KVB."},
    {SER_BADPARAM, "Invalid parameter.  Error = -7.  Call KVB."},
    {SER_CONFLICT, "Port conflict.  Error = -20.  Call KVB"},
};

// What the loop keeps between its passes and its runs.
struct Loop {
  // The line settings from the command line, over the defaults file's.
  GivenLine given;
  // The files are closed at the program's end too.
  bool registered = false;
};
Loop loop;

// On a signal the program ends from inside a key function; the files must
// be complete on disk before it does.
void closefiles() {
  if (app.capturefile) std::fclose(app.capturefile);
  app.capturefile = nullptr;
  if (app.sendfile) std::fclose(app.sendfile);
  app.sendfile = nullptr;
}

int16_t openport() {
  return asiopen(app.port, 3, kRxSize, kTxSize, app.baud, app.parity, app.stopbits, app.databits,
                 app.dtrstate, app.rtsstate);
}

void showportmessage(int result) {
  const char* text = portmessage(result);
  if (*text) putstring(app.labelattr, layout::kMessageRow, 0, text);
}

// A port that runs again after a send ended, a new port or new settings
// must not read as held: the next handshake change would resume it instead.
void leavesuspended() {
  if (!app.suspended) return;
  app.suspended = 0;
  serresume(app.port, 3);
}

// The send file has ended: its field is cleared and the port runs again.
void endsendfile() {
  std::fclose(app.sendfile);
  app.sendfile = nullptr;
  int16_t row, col;
  getcursor(row, col);
  clearfileline(layout::kNameWidth, layout::kSendHalf.from, layout::kSendHalf.fieldcol);
  setcursor(row, col);
  leavesuspended();
}

// Paced, the send file goes a byte a call: each waits for the last to be
// out and its pause over.
bool sendpaced() {
  if (!paceopen()) return false;
  const int c = std::fgetc(app.sendfile);
  if (c == EOF) {
    endsendfile();
    return true;
  }
  // A device that is gone takes nothing: the send waits, its byte back in
  // the file, for the device to return (or F7 to close it).
  if (serwrite(app.port, c) < 0) {
    std::ungetc(c, app.sendfile);
    return false;
  }
  showbyte(c, 1);
  const int next = std::fgetc(app.sendfile);
  if (next != EOF) std::ungetc(next, app.sendfile);
  pacesent(uint8_t(c), next);
  return true;
}

// The send file's next bytes, as many as the port takes now, handed to the
// kit in one call (a lone byte per call would make a device write of each);
// false when it took none. What it did not take is read again next time. A
// hold takes effect in the ring at once, however many wait there.
bool sendnext(int changed) {
  if (changed == app.handshakeline) togglesuspend(app.port);
  if (serbufstate(app.port, SER_TXFULL) != 0) return false;
  if (paced()) return sendpaced();
  uint8_t run[kTxSize];
  const size_t got = std::fread(run, 1, sizeof run, app.sendfile);
  // The end is a pass of its own, after the last byte's (the stream keeps
  // answering EOF).
  if (got == 0) {
    endsendfile();
    return true;
  }
  const int32_t n = serwriteblock(app.port, run, int32_t(got));
  const size_t taken = n > 0 ? size_t(n) : 0;
  // A send file is a regular file: its unsent bytes are found again there.
  if (taken < got) std::fseek(app.sendfile, -long(got - taken), SEEK_CUR);
  showrun(run, int(taken), 1);
  return taken > 0;
}

void keyhelp() { givehelp("quolan.hlp"); }

void keyport() {
  blankcells(layout::kMessageRow, 0, layout::now().cols);
  serclose(app.port);
  nextport();
  forgettyped();
  const int16_t r = openport();
  noteopenresult(r);
  app.suspended = 0;
  showportmessage(r);
  watchport();
  portevent(("port " + portwords() + (r ? ": not open" : "")).c_str());
}

void keyoptions() {
  const LineSettings before = app;
  optionsdialog();
  leavesuspended();
  const int16_t r = sersetline(app.port, app.baud, app.parity, app.stopbits, app.databits);
  showportmessage(r);
  if (r == 0 && (before.baud != app.baud || before.databits != app.databits ||
                 before.parity != app.parity || before.stopbits != app.stopbits))
    portevent(("line " + linewords()).c_str());
}

void keyrts() { togglerts(app.port); }
void keydtr() { toggledtr(app.port); }

void keyview() {
  nextview();
  showview();
}

void keysend() {
  sendfiledialog();
  blankcells(layout::kMessageRow, 0, layout::now().cols);
}

void keycapture() {
  capturedialog();
  if (!app.dtrstate) toggledtr(app.port);
  if (!app.rtsstate) togglerts(app.port);
  blankcells(layout::kMessageRow, 0, layout::now().cols);
}

void keyhandshake() { nexthandshake(); }

// As long as a board's console takes for a break (SysRq, a boot loader's stop).
constexpr int kBreakMs = 250;

void keybreak() {
  blankcells(layout::kMessageRow, 0, layout::kPageWidth);
  if (serbreak(app.port, kBreakMs) != 0)
    putstring(app.labelattr, layout::kMessageRow, 0, serreason());
  else
    portevent("break sent");
}

void keyprefixpage() { givehelp("keys.hlp"); }

void keylinemode() { togglelinemode(); }
void keyhex() { hexdialog(); }
void keyxmodem() { protocolsend(int(Protocol::xmodem)); }
void keyymodem() { protocolsend(int(Protocol::ymodem)); }
void keyprotocolsend() { protocolsend(-1); }
void keyprotocolreceive() { protocolreceive(); }

struct KeyAction {
  KeyCode key;
  void (*act)();
  bool panel;  // acts on the panel: a zoomed window gives way first
};
constexpr KeyAction kKeys[] = {
    {keys::f1, keyhelp, true},
    {keys::f2, keyport, true},
    {keys::f3, keyoptions, true},
    {keys::f4, keyrts, true},
    {keys::f5, keydtr, true},
    {keys::f6, keyview, true},
    {keys::f7, keysend, true},
    {keys::f8, keycapture, true},
    {keys::f9, keyhandshake, true},
    {keys::sendbreak, keybreak, true},
    {keys::prefixkeys, keyprefixpage, true},
    {keys::zoom, togglezoom, false},
    {keys::timestamps, togglestamps, false},
    {keys::resize, fitpage, false},
    {keys::linemode, keylinemode, false},
    {keys::hexinput, keyhex, true},
    {keys::xmodemsend, keyxmodem, true},
    {keys::ymodemsend, keyymodem, true},
    {keys::filesend, keyprotocolsend, true},
    {keys::filereceive, keyprotocolreceive, true},
};

// A command of the prefix key that this display does not have.
constexpr bool isprefixcommand(KeyCode k) { return k >= keys::sendbreak; }

// A dialog or a help page had row 24.
void showrow24() {
  if (linemodeon())
    drawline();
  else
    showstatusline(windowfacts(), true);
}

void typed(KeyCode k) {
  if (k != keys::resize) endquithint();
  // Before the scroll keys: End is the line's.
  if (linemodeon() && linekey(k)) return;
  if (scrollkey(k)) return;
  tolive();
  for (const KeyAction& a : kKeys)
    if (a.key == k) {
      if (a.panel) unzoom();
      a.act();
      // The terminal may have changed its size while a dialog or a help
      // page was open; either had row 24.
      if (a.panel) fitpage();
      showrow24();
      return;
    }
  if (isprefixcommand(k)) return;
  // In line mode a key without a byte of its own sends nothing.
  if (linemodeon() && k > 0xFF) return;
  typekey(k);
}

// A port with nothing mapped behind it gives way to the first one that has.
void firstmappedport() {
  if (serportmapped(app.port)) return;
  for (int port = 0; port < 4; ++port)
    if (serportmapped(port)) {
      app.port = int16_t(port);
      return;
    }
}

void start() {
  if (!loop.registered) {
    quolan::atend(closefiles);
    loop.registered = true;
  }
  resetlinemode();
  resetprotocols();
  takesettings();
  noteopenresult(openport());
  app.suspended = 0;
  app.flowhold = 0;
  app.ctsstate = sermodem(app.port, 0, SER_CTS);
  app.dsrstate = sermodem(app.port, 0, SER_DSR);
  app.cdstate = sermodem(app.port, 0, SER_CD);
  app.ristate = sermodem(app.port, 0, SER_RI);
  startpage();
  drawpanel();
  drawmenu();
  nexthandshake();
  resetdataview();
  app.datarow = int16_t(layout::now().datawindow.top);
  app.datacol = int16_t(layout::now().datawindow.left);
  setcursor(app.datarow, app.datacol);
  watchport();
  logstart(portwords().c_str());
  if (serloopfallback()) putstring(app.labelattr, layout::kMessageRow, 0, kLoopNotice);
  startquithint();
  showstatusline(windowfacts(), true);
}

}  // namespace

void givelinesettings(const GivenLine& g) { loop.given = g; }

void takesettings() {
  loaddefaults(app);
  if (loop.given.baud) app.baud = loop.given.baud;
  if (loop.given.databits) app.databits = loop.given.databits;
  if (loop.given.parity >= 0) app.parity = loop.given.parity;
  if (loop.given.stopbits) app.stopbits = loop.given.stopbits;
  if (loop.given.com1) app.port = 0;
  firstmappedport();
}

const char* portmessage(int result) {
  for (const PortMessage& m : kPortMessages)
    if (m.result == result) return m.text;
  return "";
}

void togglesuspend(int port) {
  if (app.suspended) {
    app.suspended = 0;
    serresume(port, 3);
  } else {
    app.suspended = 1;
    serhold(port, 3);
  }
}

int commdisplay() {
  start();
  for (;;) {
    bool busy = false;

    const int16_t before = app.flowhold;
    rxflowstep(uint16_t(serrxcount(app.port)), togglerts, toggledtr);
    if (app.flowhold != before) busy = true;

    // What has arrived, as one run: shown byte by byte, captured at once.
    static uint8_t run[kRxSize];
    const int32_t n = serreadblock(app.port, run, kRxSize);
    if (n > 0) {
      showreceived(run, n);
      logreceived(run, n);
      capturebytes(run, n);
      busy = true;
    }

    portnews();
    const int changed = pollmodem();
    if (changed) busy = true;

    if (app.sendfile && sendnext(changed)) busy = true;
    if (typedwaiting() && sendtyped()) busy = true;

    showstatusline(windowfacts());
    placelinecursor();

    const KeyCode k = pollkey();
    if (k == keys::f10) {
      closefiles();
      if (savedefaults(app) != 0) {
        blankcells(layout::kMessageRow, 0, layout::kPageWidth);
        putstring(app.windowattr, layout::kMessageRow, 0, defaultsnotsaved());
      }
      return 0;
    }
    if (k) {
      typed(k);
      placelinecursor();
      busy = true;
    }

    flushcapturesoon(busy);
    if (!busy) {
      logidle();
      int64_t wait = logwait(quithintwait(kIdleWait));
      if (paced() && (app.sendfile || typedwaiting())) wait = pacewait(wait);
      idlewait(wait);
    }
  }
}
