// The options editor: baud, data bits, parity and stop bits chosen in place
// on the panel's settings line, each from its fixed list.
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "display/display.h"
#include "screen/screen.h"
#include "serial/parity.h"
#include "serial/rates.h"
#include "serial/serial.h"
#include "settings/settings.h"

namespace {

constexpr int kRow = 3;
constexpr const char* kHelpFile = "options.hlp";

constexpr const char* kLegend =
    "F1 -help  \x11--\x10 -change value  \x18\x19 -next field  ESC -forget it  \x11\xC4\xD9"
    " -next  F10-OK";

// Every offered rate, in the cells the settings line gives a rate.
struct BaudChoices {
  std::vector<std::array<char, quolan::kRateCells + 1>> cells;
  std::vector<const char*> texts;
  std::vector<int16_t> values;
  BaudChoices() {
    for (uint32_t rate : quolan::offeredrates()) {
      std::snprintf(cells.emplace_back().data(), quolan::kRateCells + 1, "%*u", quolan::kRateCells,
                    unsigned(rate));
      values.push_back(int16_t(rate));
    }
    // Pointers are taken only once cells is full: while it grows it may move the arrays they point
    // into.
    for (const auto& cell : cells) texts.push_back(cell.data());
  }
};
const BaudChoices kBaudChoices;
constexpr const char* kDataTexts[] = {"7", "8"};
constexpr int16_t kDataValues[] = {7, 8};
// Built from kParities at compile time, index for index with kParityValues, so the position in the
// list is itself the parity number stored.
constexpr auto kParityTexts = [] {
  std::array<const char*, quolan::kParityCount> texts{};
  for (int i = 0; i < quolan::kParityCount; ++i) texts[i] = quolan::kParities[i].cells;
  return texts;
}();
constexpr auto kParityValues = [] {
  std::array<int16_t, quolan::kParityCount> values{};
  for (int i = 0; i < quolan::kParityCount; ++i) values[i] = int16_t(i);
  return values;
}();
constexpr const char* kStopTexts[] = {"1", "2"};
constexpr int16_t kStopValues[] = {1, 2};

// One editable column of the settings line. texts[i] shows what values[i] stores, and the member
// pointer lets the same loops read and write whichever setting the field stands for.
struct OptionField {
  int column;
  const char* const* texts;
  const int16_t* values;
  int count;
  int16_t LineSettings::*setting;
  int16_t fallback;  // the repaired default, should a setting not be listed
};

// kBaudChoices has to stay defined above this table: its vectors are filled at start-up, and their
// pointers and size are copied here once.
const OptionField kFields[] = {
    {32, kBaudChoices.texts.data(), kBaudChoices.values.data(), int(kBaudChoices.values.size()),
     &LineSettings::baud, 1200},
    {44, kDataTexts, kDataValues, 2, &LineSettings::databits, 8},
    {52, kParityTexts.data(), kParityValues.data(), quolan::kParityCount, &LineSettings::parity, 0},
    {67, kStopTexts, kStopValues, 2, &LineSettings::stopbits, 1},
};
constexpr int kFieldCount = 4;

// The choice index (from 1) of the setting's value in its list.
int16_t indexof(const OptionField& f, int16_t value) {
  // Data bits of 8 match at i = 1 and give choice 2.
  for (int i = 0; i < f.count; ++i)
    if (f.values[i] == value) return int16_t(i + 1);
  for (int i = 0; i < f.count; ++i)
    if (f.values[i] == f.fallback) return int16_t(i + 1);
  return 1;
}

}  // namespace

// Draws the current choice, waits for a key and repeats until one leaves the field. `index`
// changes in place even when ESC ends the edit, so the caller decides from the returned key
// whether to use it. `count` must be at least 1.
KeyCode choosevalue(int row, int column, const char* const* choices, int16_t& index, int count,
                    const char* helpfile) {
  // An index outside the list would read past it.
  if (index < 1 || index > count) index = 1;
  for (;;) {
    putstring(app.valueattr, row, column, choices[index - 1]);
    setcursor(row, column - 1);
    const KeyCode k = getkey();
    switch (k) {
      case keys::left:
        // Both ends wrap: with two choices, left from 1 gives 2 and right from 2 gives 1.
        index = index <= 1 ? int16_t(count) : int16_t(index - 1);
        break;
      case keys::right:
        index = index >= count ? int16_t(1) : int16_t(index + 1);
        break;
      case keys::f1:
        givehelp(helpfile);
        break;
      case keys::enter:
      case keys::esc:
      case keys::f10:
      case keys::up:
      case keys::down:
        return k;
      default:
        break;
    }
  }
}

// Runs choosevalue() on one field after another over a local copy of the choices, which reaches
// `app` only on acceptance. Both exits leave the loop by break, because the code below it must run
// either way: it clears the legend, puts the cursor back and resumes the port held here. The
// result is 0 for ESC too.
int optionsdialog() {
  serhold(app.port, 3);
  int16_t row, col;
  getcursor(row, col);
  putstring(app.labelattr, 14, 5, "-Options");
  putstring(app.labelattr, 24, 1, kLegend);

  int16_t index[kFieldCount];
  for (int i = 0; i < kFieldCount; ++i) index[i] = indexof(kFields[i], app.*kFields[i].setting);

  int field = 0;
  bool take = false;
  for (;;) {
    const OptionField& f = kFields[field];
    const KeyCode k = choosevalue(kRow, f.column, f.texts, index[field], f.count, kHelpFile);
    if (k == keys::esc) break;
    if (k == keys::f10) {
      take = true;
      break;
    }
    if (k == keys::up) {
      if (field > 0) --field;
    } else if (field == kFieldCount - 1) {  // Enter or Down past the last field
      take = true;
      break;
    } else {
      ++field;
    }
  }
  // All four are stored together, visited or not, so a setting whose value was not listed becomes
  // its fallback. After ESC `app` is untouched, though the row may hold trial values until it is
  // drawn again.
  if (take)
    for (int i = 0; i < kFieldCount; ++i)
      app.*kFields[i].setting = kFields[i].values[index[i] - 1];

  showoptions();
  putstring(app.valueattr, 14, 5, "-Options");
  blankcells(24, 0, 80);
  setcursor(row, col);
  serresume(app.port, 3);
  return 0;
}
