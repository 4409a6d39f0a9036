// The line rates, one row a rate: a new rate is one row of the table in
// rates.cpp. The rows are the rates termios has a constant for; the kit
// takes those and every other rate from kMinRate to kMaxRate (set by
// number). The options editor offers, and a stored setting may keep, only
// the rows marked offered, in the table's order.
#pragma once

#include <cstdint>
#include <span>

namespace quolan {

// The rates the kit takes, in bits a second: today's hardware, from the
// slowest teleprinter line to the fastest USB adapters.
inline constexpr uint32_t kMinRate = 50;
inline constexpr uint32_t kMaxRate = 4'000'000;

struct LineRate {
  uint32_t rate;   // bits a second
  uint32_t speed;  // its termios speed constant (a speed_t, kept here as a number)
  bool offered;
};

// Every rate, slowest first.
std::span<const LineRate> linerates();
// The offered rates in the table's order.
std::span<const uint32_t> offeredrates();
// The row of `rate`; nullptr when there is none (a rate termios has no
// constant for, or none the kit takes).
const LineRate* findrate(long rate);

// The cells a rate takes on the settings line: every offered rate fits.
constexpr int kRateCells = 5;

}  // namespace quolan
