// The settings row's four values, shared by the panel that shows them and
// the options editor that changes them in place: where each stands and how
// a value reads there.
#pragma once

#include <cstdint>
#include <iterator>

#include "display/layout.h"
#include "include/quolan.h"

struct SettingField {
  layout::Field place;
  int16_t LineSettings::*setting;
  // The text of each value from 0; none: the number, right-aligned.
  const char* const* names;
  int namecount;
};

inline constexpr const char* kParityNames[] = {"   No", "  Odd", " Even", "Space", " Mark"};

// Baud, data bits, parity and stop bits, left to right.
inline constexpr SettingField kSettingFields[] = {
    {layout::kBaud, &LineSettings::baud, nullptr, 0},
    {layout::kData, &LineSettings::databits, nullptr, 0},
    {layout::kParity, &LineSettings::parity, kParityNames, int(std::size(kParityNames))},
    {layout::kStop, &LineSettings::stopbits, nullptr, 0},
};

// The text `value` reads as in `f` (a number is made in `buf`), or null for
// a value that has no name there.
const char* settingtext(const SettingField& f, int16_t value, char (&buf)[8]);
