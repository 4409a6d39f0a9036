// The options editor: baud, data bits, parity and stop bits chosen in place
// on the panel's settings line, each from its fixed list.
#include <algorithm>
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

std::vector<int32_t> offeredbauds() {
  std::vector<int32_t> values;
  for (uint32_t rate : quolan::offeredrates()) values.push_back(int32_t(rate));
  return values;
}

std::vector<int32_t> parityvalues() {
  std::vector<int32_t> values;
  for (int i = 0; i < quolan::kParityCount; ++i) values.push_back(i);
  return values;
}

// A field of the settings row with the values it offers, in the order the
// arrows step through them.
struct OptionField {
  const SettingField* field;
  std::vector<int32_t> values;
  int32_t fallback;  // the repaired default, should a setting not be listed
};

const OptionField kFields[] = {
    {&kSettingFields[0], offeredbauds(), 1200},
    {&kSettingFields[1], {7, 8}, 8},
    {&kSettingFields[2], parityvalues(), 0},
    {&kSettingFields[3], {1, 2}, 1},
};
constexpr int kFieldCount = int(std::size(kFields));
static_assert(kFieldCount == int(std::size(kSettingFields)));

// The values one run of the editor offers: the field's list, and first a
// setting the list lacks but the line may have (a rate or data bits given
// on the command line), so that ESC or an unchanged F10 keep it.
std::vector<int32_t> choicesfor(const OptionField& f, int32_t current) {
  std::vector<int32_t> values = f.values;
  char number[8];
  if (std::find(values.begin(), values.end(), current) == values.end() &&
      settingtext(*f.field, current, number))
    values.insert(values.begin(), current);
  return values;
}

// The choice index (from 1) of the setting's value in its list.
int16_t indexof(const std::vector<int32_t>& values, int32_t value, int32_t fallback) {
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) return int16_t(i + 1);
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == fallback) return int16_t(i + 1);
  return 1;
}

KeyCode choose(int row, int column, const char* const* choices, int16_t& index, int count,
               const char* helpfile, const SettingField* field) {
  // An index outside the list would read past it.
  if (index < 1 || index > count) index = 1;
  for (;;) {
    if (field)
      drawchoice(*field, choices[index - 1]);
    else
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

}  // namespace

KeyCode choosevalue(int row, int column, const char* const* choices, int16_t& index, int count,
                    const char* helpfile) {
  return choose(row, column, choices, index, count, helpfile, nullptr);
}

void optionsdialog() {
  serhold(app.port, 3);
  int16_t row, col;
  getcursor(row, col);
  putstring(app.labelattr, kEntryRow, layout::kMenuEntryCol, "-Options");
  putstring(app.labelattr, layout::now().legendrow, layout::kLegendCol, kLegend);

  std::vector<int32_t> values[kFieldCount];
  int16_t index[kFieldCount];
  for (int i = 0; i < kFieldCount; ++i) {
    const int32_t current = kFields[i].field->get(app);
    values[i] = choicesfor(kFields[i], current);
    index[i] = indexof(values[i], current, kFields[i].fallback);
  }

  int field = 0;
  bool take = false;
  for (;;) {
    const SettingField& f = *kFields[field].field;
    const std::vector<int32_t>& offered = values[field];
    // The choices read as the panel shows them.
    std::vector<SettingText> numbers(offered.size());
    std::vector<const char*> texts(offered.size());
    for (size_t i = 0; i < offered.size(); ++i)
      texts[i] = settingtext(f, offered[i], numbers[i].text);
    const KeyCode k = choose(layout::kSettingsRow, f.place.col, texts.data(), index[field],
                             int(offered.size()), kHelpFile, &f);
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
    for (int i = 0; i < kFieldCount; ++i) kFields[i].field->set(app, values[i][index[i] - 1]);

  showoptions();
  putstring(app.valueattr, kEntryRow, layout::kMenuEntryCol, "-Options");
  blankcells(layout::now().legendrow, 0, layout::now().cols);
  setcursor(row, col);
  serresume(app.port, 3);
}
