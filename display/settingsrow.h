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
  int16_t LineSettings::*setting;
  // The text of each value from 0; none: the number, right-aligned.
  const char* const* names;
  int namecount;
};

inline constexpr auto kParityNames = [] {
  std::array<const char*, quolan::kParityCount> names{};
  for (int i = 0; i < quolan::kParityCount; ++i) names[i] = quolan::kParities[i].cells;
  return names;
}();
static_assert(layout::kBaud.width == quolan::kRateCells);

// Baud, data bits, parity and stop bits, left to right.
inline constexpr SettingField kSettingFields[] = {
    {layout::kBaud, &LineSettings::baud, nullptr, 0},
    {layout::kData, &LineSettings::databits, nullptr, 0},
    {layout::kParity, &LineSettings::parity, kParityNames.data(), quolan::kParityCount},
    {layout::kStop, &LineSettings::stopbits, nullptr, 0},
};

// Room for a value's text that is a number.
struct SettingText {
  char text[8];
};

// The text `value` reads as in `f` (a number is made in `buf`), or null for
// a value that has no name there.
const char* settingtext(const SettingField& f, int16_t value, char (&buf)[8]);
