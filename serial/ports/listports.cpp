#include "serial/listports.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "serial/ports/describe.h"
#include "serial/ports/identity.h"
#include "serial/ports/portkinds.h"
#include "serial/ports/sysfs.h"

namespace quolan {

std::string devicenow(const std::string& spec) {
  if (spec.empty()) return "";
  if (isusbname(spec)) {
    std::string path, why;
    return resolveusbname(spec, machinesources(), path, why) ? "now " + path : why;
  }
  if (findportkind(spec) != findportkind(kPathMark)) return "";
  const std::string real = realpathof(spec);
  if (real.empty()) return "missing";
  return real == spec ? "" : "now " + real;
}

namespace {

constexpr size_t kColumns = 80;
constexpr size_t kIndent = 6;  // under the device, past "COMn  "

// The width of UTF-8 text in characters; sysfs gives a device's own
// strings in UTF-8.
size_t textwidth(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The byte offset where character `n` of UTF-8 text starts.
size_t charoffset(const std::string& s, size_t n) {
  size_t i = 0;
  for (; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n-- == 0) break;
  return i;
}

// One line of the list. Paths, names and a device's strings come from
// outside: whatever they hold is shown, never acted on by the terminal.
void printline(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void printline(FILE* out, const char* format, ...) {
  va_list ap, again;
  va_start(ap, format);
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text(size_t(n > 0 ? n : 0), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  std::fprintf(out, "%s\n", shownname(text).c_str());
}

// A line under the one it belongs to; where the indent would carry it past
// the last column it starts at the first, whole, so a path can be copied.
void underline(FILE* out, const std::string& text) {
  const std::string shown = shownname(text);
  const size_t indent = kIndent + textwidth(shown) <= kColumns ? kIndent : 0;
  printline(out, "%*s%s", int(indent), "", shown.c_str());
}

// The device's own words, then its serial number and ids, which tell two
// adapters of one make apart; on two lines where one would not fit.
void usblines(FILE* out, const UsbIdentity& id) {
  std::string words = shownname(id.manufacturer);
  const std::string product = shownname(id.product);
  // Some devices repeat their maker in the product string.
  if (product.rfind(words, 0) == 0)
    words = product;
  else if (!product.empty())
    words += words.empty() ? product : " " + product;
  if (words.empty()) words = "a USB device";
  const std::string serial =
      id.serial.empty() ? "no serial number" : "serial " + shownname(id.serial);
  const std::string rest =
      serial + " (USB " + id.vendorid + ":" + id.productid + " at " + id.location + ")";
  const std::string one = words + ", " + rest;
  if (kIndent + textwidth(one) <= kColumns) {
    underline(out, one);
  } else {
    underline(out, shortenmiddle(words, kColumns - kIndent));
    underline(out, rest);
  }
}

// What identifies the tty: its USB device, and every other name it has
// (its /dev name where the device name given is a link, its by-id links) but the one
// already shown. Nothing for a tty that is neither USB nor linked by id.
void identitylines(FILE* out, const std::string& tty, const std::string& shown,
                   const DiscoverySources& sources, const std::vector<ByIdLink>& links) {
  if (tty.empty()) return;
  UsbIdentity id;
  const bool usb = usbidentity(sources.sysroot, tty, id);
  std::vector<std::string> names;
  for (const ByIdLink& l : links)
    if (l.tty == tty && l.path != shown) names.push_back(l.path);
  const bool byid = shown.rfind(byiddir(sources.devdir) + "/", 0) == 0;
  if (!usb && names.empty() && !byid) return;
  if (usb) usblines(out, id);
  const std::string devname = sources.devdir + "/" + tty;
  if (devname != shown) underline(out, devname);
  for (const std::string& n : names) underline(out, n);
}

std::string describe(const PortMapEntry& e, const PortSurvey& survey) {
  if (e.spec.empty()) return "nothing";
  const PortKind* kind = findportkind(e.spec);
  return kind ? kind->describe(e.spec, survey) : "not a device this program knows";
}

bool islistedtty(const std::string& tty, const std::vector<std::string>& listed) {
  return std::find(listed.begin(), listed.end(), tty) != listed.end();
}

}  // namespace

std::string shortenmiddle(const std::string& text, size_t width) {
  const size_t n = textwidth(text);
  if (n <= width) return text;
  if (width <= 3) return text.substr(0, charoffset(text, width));
  // The tail gets the odd character: a by-id name ends in the serial number.
  const size_t head = (width - 3) / 2, tail = width - 3 - head;
  return text.substr(0, charoffset(text, head)) + "..." + text.substr(charoffset(text, n - tail));
}

std::string showndevicename(const std::string& spec, size_t width) {
  return shortenmiddle(spec, width);
}

int listports(FILE* out, const PortMap& map, const DiscoverySources& sources) {
  bool fromenv = false;
  for (const PortMapEntry& e : map) fromenv = fromenv || e.origin.rfind("QUOLAN_COM", 0) == 0;
  const std::vector<SerialCandidate> candidates = discoverports(sources);
  const PortSurvey survey{sources, candidates};
  const std::vector<ByIdLink> links = byidlinks(byiddir(sources.devdir));
  std::vector<std::string> listed;  // the ttys shown so far, each with its by-id names
  const PortKind* pathkind = findportkind(kPathMark);

  if (fromenv)
    printline(out, "Ports as QUOLAN_COM1..QUOLAN_COM4 map them (sysfs is not searched):");
  else if (map[0].fallback)
    printline(out, "No serial device found in %s: COM1 is the built-in loopback plug.",
              sources.sysroot.c_str());
  else
    printline(out, "Serial devices found in %s:", sources.sysroot.c_str());
  for (int i = 0; i < kComNames; ++i) {
    const std::string spec = map[i].spec.empty() ? "-" : shownname(map[i].spec);
    const std::string what = shownname(describe(map[i], survey));
    const bool devicepath = !map[i].spec.empty() && findportkind(map[i].spec) == pathkind;
    // A long device path (a by-id name) has its words under it, where the
    // lines that identify the device follow, rather than past the last
    // column.
    if (!devicepath || textwidth(spec) <= 16 ||
        kIndent + textwidth(spec) + 1 + textwidth(what) <= kColumns) {
      printline(out, "COM%d  %-16s %s", i + 1, spec.c_str(), what.c_str());
    } else {
      printline(out, "COM%d  %s", i + 1, spec.c_str());
      underline(out, what);
    }
    if (!devicepath) continue;
    const std::string tty = sysfsttyname(map[i].spec, sources);
    identitylines(out, tty, map[i].spec, sources, links);
    listed.push_back(tty);
  }

  if (!fromenv) {
    int given = 0;
    for (const SerialCandidate& c : candidates) {
      const std::string driver = c.driver.empty() ? "" : ", driver " + c.driver;
      if (c.leftout.empty() && ++given <= kComNames) continue;
      const char* why = c.leftout.empty() ? "all four COM names are taken" : whyleftout(c.leftout);
      printline(out, "Left out: %s (%s%s): %s", c.path.c_str(), c.name.c_str(), driver.c_str(),
                why);
      identitylines(out, c.name, c.path, sources, links);
      listed.push_back(c.name);
    }
  }

  // Links to no tty above: a dangling one, or under a map from the
  // environment an adapter that no COM name stands for.
  bool first = true;
  for (const ByIdLink& l : links) {
    if (islistedtty(l.tty, listed)) continue;
    if (first) printline(out, "Also in %s:", byiddir(sources.devdir).c_str());
    first = false;
    printline(out, "  %s -> %s%s", basename(l.path).c_str(), l.tty.c_str(),
              l.dangling ? " (missing)" : "");
    UsbIdentity id;
    if (!l.dangling && usbidentity(sources.sysroot, l.tty, id)) usblines(out, id);
  }
  return 0;
}

int listports(FILE* out) {
  const int rc = listports(out, portmap(), machinesources());
  std::fflush(out);
  return rc;
}

}  // namespace quolan
