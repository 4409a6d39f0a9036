// The settings row's four values, shared by the panel that shows them and
// the options editor that changes them in place: where each stands and how
// a value reads there.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

#include "display/layout.h"
#include "include/quolan.h"
#include "serial/parity.h"
#include "serial/rates.h"

struct SettingField {
  layout::Field place;
  // The setting: a 16-bit one, or else the 32-bit rate.
  int16_t LineSettings::*small;
  int32_t LineSettings::*wide;
  // The text of each value from 0; none: the number, right-aligned.
  const char* const* names;
  int namecount;

  int32_t get(const LineSettings& s) const { return wide ? s.*wide : s.*small; }
  void set(LineSettings& s, int32_t v) const {
    if (wide)
      s.*wide = v;
    else
      s.*small = int16_t(v);
  }
};

inline constexpr auto kParityNames = [] {
  std::array<const char*, quolan::kParityCount> names{};
  for (int i = 0; i < quolan::kParityCount; ++i) names[i] = quolan::kParities[i].cells;
  return names;
}();
static_assert(layout::kBaud.width == quolan::kRateCells);

// Baud, data bits, parity and stop bits, left to right.
inline constexpr SettingField kSettingFields[] = {
    {layout::kBaud, nullptr, &LineSettings::baud, nullptr, 0},
    {layout::kData, &LineSettings::databits, nullptr, nullptr, 0},
    {layout::kParity, &LineSettings::parity, nullptr, kParityNames.data(), quolan::kParityCount},
    {layout::kStop, &LineSettings::stopbits, nullptr, nullptr, 0},
};

// Room for a value's text that is a number.
struct SettingText {
  char text[8];
};

// The text `value` reads as in `f` (a number is made in `buf`), or null for
// a value that has no name there. A rate of six digits takes one cell more
// than the field, to its left; a rate of a million or more reads in
// thousands ("1500k").
const char* settingtext(const SettingField& f, int32_t value, char (&buf)[8]);
// Draw a choice of the field as the options editor does (putstring in
// `valueattr`); the cell a six-digit rate borrows is blank again under a
// narrower one.
void drawchoice(const SettingField& f, const char* text);
