// The options editor: baud, data bits, parity and stop bits chosen in place
// on the panel's settings line, each from its fixed list.
#include <cstdint>
#include <iterator>
#include <vector>

#include "display/display.h"
#include "display/layout.h"
#include "display/settingsrow.h"
#include "screen/screen.h"
#include "serial/parity.h"
#include "serial/rates.h"
#include "serial/serial.h"

namespace {

constexpr int kEntryRow = layout::menurow(3);
constexpr const char* kHelpFile = "options.hlp";

constexpr const char* kLegend =
    "F1 -help  \x11--\x10 -change value  \x18\x19 -next field  ESC -forget it  \x11\xC4\xD9"
    " -next  F10-OK";

std::vector<int16_t> offeredbauds() {
  std::vector<int16_t> values;
  for (uint32_t rate : quolan::offeredrates()) values.push_back(int16_t(rate));
  return values;
}

std::vector<int16_t> parityvalues() {
  std::vector<int16_t> values;
  for (int i = 0; i < quolan::kParityCount; ++i) values.push_back(int16_t(i));
  return values;
}

// A field of the settings row with the values it offers, in the order the
// arrows step through them.
struct OptionField {
  const SettingField* field;
  std::vector<int16_t> values;
  int16_t fallback;  // the repaired default, should a setting not be listed
};

const OptionField kFields[] = {
    {&kSettingFields[0], offeredbauds(), 1200},
    {&kSettingFields[1], {7, 8}, 8},
    {&kSettingFields[2], parityvalues(), 0},
    {&kSettingFields[3], {1, 2}, 1},
};
constexpr int kFieldCount = int(std::size(kFields));
static_assert(kFieldCount == int(std::size(kSettingFields)));

// The choice index (from 1) of the setting's value in its list.
int16_t indexof(const OptionField& f, int16_t value) {
  for (size_t i = 0; i < f.values.size(); ++i)
    if (f.values[i] == value) return int16_t(i + 1);
  for (size_t i = 0; i < f.values.size(); ++i)
    if (f.values[i] == f.fallback) return int16_t(i + 1);
  return 1;
}

}  // namespace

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

int optionsdialog() {
  serhold(app.port, 3);
  int16_t row, col;
  getcursor(row, col);
  putstring(app.labelattr, kEntryRow, layout::kMenuEntryCol, "-Options");
  putstring(app.labelattr, layout::kLegendRow, layout::kLegendCol, kLegend);

  int16_t index[kFieldCount];
  for (int i = 0; i < kFieldCount; ++i)
    index[i] = indexof(kFields[i], app.*kFields[i].field->setting);

  int field = 0;
  bool take = false;
  for (;;) {
    const OptionField& f = kFields[field];
    // The choices read as the panel shows them.
    std::vector<SettingText> numbers(f.values.size());
    std::vector<const char*> texts(f.values.size());
    for (size_t i = 0; i < f.values.size(); ++i)
      texts[i] = settingtext(*f.field, f.values[i], numbers[i].text);
    const KeyCode k = choosevalue(layout::kSettingsRow, f.field->place.col, texts.data(), index[field],
                                  int(f.values.size()), kHelpFile);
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
  if (take)
    for (int i = 0; i < kFieldCount; ++i)
      app.*kFields[i].field->setting = kFields[i].values[index[i] - 1];

  showoptions();
  putstring(app.valueattr, kEntryRow, layout::kMenuEntryCol, "-Options");
  blankcells(layout::kLegendRow, 0, layout::kPageWidth);
  setcursor(row, col);
  serresume(app.port, 3);
  return 0;
}
