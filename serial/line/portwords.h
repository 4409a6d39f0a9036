// The kinds of port by the words of their device names: a device name is
// the word, starts with it, or (a device path) holds it. The factory
// (serial/ports/portkinds.cpp) gives each word its opener and what --list-ports says of it;
// the shell completion is written from this table at build time.
#pragma once

#include <iterator>
#include <string_view>

namespace quolan {

inline constexpr char kLoopPlug[] = "loop";
inline constexpr char kRfc2217Scheme[] = "rfc2217://";
inline constexpr char kCableScheme[] = "cable:";
// A USB serial device by what it is, wherever it is plugged in: usb:SERIAL,
// usb:VID:PID or usb:VID:PID:SERIAL (the ids in hex, as lsusb shows them),
// or usb-path:LOCATION, its place on the bus ("1-1.4").
inline constexpr char kUsbScheme[] = "usb:";
inline constexpr char kUsbPathScheme[] = "usb-path:";
// Any name holding a slash that no other kind claims is a device path (a
// usb: serial number may hold one too).
inline constexpr char kPathMark[] = "/";

struct PortWord {
  // The device name is the word, starts with it, or holds it anywhere.
  enum Match { whole, prefix, within };
  const char* word;
  Match match;
  // The completion offers the word as it is; the others want a host, a
  // serial number or a path first.
  bool offered;
};

inline constexpr PortWord kPortWords[] = {
    {kLoopPlug, PortWord::whole, true},        {kRfc2217Scheme, PortWord::prefix, false},
    {kCableScheme, PortWord::prefix, true},    {kUsbScheme, PortWord::prefix, false},
    {kUsbPathScheme, PortWord::prefix, false}, {kPathMark, PortWord::within, false},
};

// The row of `word`; nullptr where there is none.
constexpr const PortWord* findportword(std::string_view word) {
  for (const PortWord& w : kPortWords)
    if (w.word == word) return &w;
  return nullptr;
}

}  // namespace quolan
