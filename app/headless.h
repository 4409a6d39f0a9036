// The transfer without a terminal: where standard output is not one, the
// lines the transfer draws are printed as plain lines as well, each written
// out at once, so that a transfer can be scripted and watched.
#pragma once

#include <cstdint>
#include <cstdio>

#include "transfer/sink.h"

// The transfer is headless once it was given a place to print
// (TransferRun::plainout, app.h). One plain line to `out` (a line end is
// added where the text has none); ignored when `out` is nullptr.
void plainline(FILE* out, const char* text);

// The copy's lines as plain lines. A status line is printed at most about
// once a second, and always when `last` (the count at the end of the data
// phase); blanks and repeats are not printed. No keyboard: an existing file
// is kept.
class HeadlessLines : public quolan::TransferSink {
 public:
  explicit HeadlessLines(FILE* out) : out_(out) {}
  void message(const char* text) override { plainline(out_, text); }
  void status(bool last, const char* text) override;
  quolan::Overwrite mayoverwrite(const char*) override { return quolan::Overwrite::nokeyboard; }

 private:
  static constexpr int64_t kStatusEvery = 1'000'000'000;
  FILE* out_;
  char laststatus_[64] = "";
  int64_t laststatusat_ = -kStatusEvery;
};
