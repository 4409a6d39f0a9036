// The transfer without a terminal: where standard output is not one, the
// lines the transfer draws are printed as plain lines as well, each written
// out at once, so that a transfer can be scripted and watched.
#pragma once

#include <cstdint>
#include <cstdio>

#include "transfer/sink.h"

// setheadless() is in app.h. The transfer is headless once it was given a
// place to print.
bool headless();
// One plain line (a line end is added where the text has none); ignored
// when not headless.
void plainline(const char* text);

// The copy's lines as plain lines. A status line is printed at most about
// once a second, and always when `last` (the count at the end of the data
// phase); blanks and repeats are not printed. No keyboard: an existing file
// is kept.
class HeadlessLines : public quolan::TransferSink {
 public:
  void message(const char* text) override { plainline(text); }
  void status(bool last, const char* text) override;
  quolan::Overwrite mayoverwrite(const char*) override { return quolan::Overwrite::nokeyboard; }

 private:
  static constexpr int64_t kStatusEvery = 1'000'000'000;
  char laststatus_[64] = "";
  int64_t laststatusat_ = -kStatusEvery;
};
