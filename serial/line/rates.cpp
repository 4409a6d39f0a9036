// The table of line rates. Only this file and the termios builder see the
// speed constants as termios names them.
#include "serial/rates.h"

#include <termios.h>

#include <array>
#include <cstddef>

namespace quolan {

namespace {

static_assert(sizeof(speed_t) <= sizeof(uint32_t));

// The standard termios rates; the kit sets any other by number.
constexpr LineRate kRates[] = {
    {50, B50, false},           {75, B75, false},           {110, B110, false},
    {134, B134, false},         {150, B150, true},          {200, B200, false},
    {300, B300, true},          {600, B600, true},          {1200, B1200, true},
    {1800, B1800, false},       {2400, B2400, true},        {4800, B4800, true},
    {9600, B9600, true},        {19200, B19200, true},      {38400, B38400, true},
    {57600, B57600, true},      {115200, B115200, true},    {230400, B230400, true},
    {460800, B460800, true},    {500000, B500000, false},   {576000, B576000, false},
    {921600, B921600, true},    {1000000, B1000000, false}, {1152000, B1152000, false},
    {1500000, B1500000, false}, {2000000, B2000000, false}, {2500000, B2500000, false},
    {3000000, B3000000, false}, {3500000, B3500000, false}, {4000000, B4000000, false},
};

constexpr bool withinbounds() {
  for (const LineRate& r : kRates)
    if (r.rate < kMinRate || r.rate > kMaxRate) return false;
  return true;
}
static_assert(withinbounds());

constexpr size_t offeredcount() {
  size_t n = 0;
  for (const LineRate& r : kRates) n += r.offered ? 1 : 0;
  return n;
}

constexpr std::array<uint32_t, offeredcount()> kOffered = [] {
  std::array<uint32_t, offeredcount()> out{};
  size_t i = 0;
  for (const LineRate& r : kRates)
    if (r.offered) out[i++] = r.rate;
  return out;
}();

constexpr int digits(uint32_t v) { return v < 10 ? 1 : 1 + digits(v / 10); }

// The settings line gives a rate kRateCells cells, and one more to a rate
// of six digits.
constexpr bool offeredfit() {
  for (uint32_t rate : kOffered)
    if (digits(rate) > kRateCells + 1) return false;
  return true;
}
static_assert(offeredfit());

}  // namespace

std::span<const LineRate> linerates() { return kRates; }

std::span<const uint32_t> offeredrates() { return kOffered; }

const LineRate* findrate(long rate) {
  for (const LineRate& r : kRates)
    if (long(r.rate) == rate) return &r;
  return nullptr;
}

}  // namespace quolan
