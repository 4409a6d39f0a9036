// Internal to the screen layer: the parts of the help viewer that tests and
// fuzzers reach directly. The system's code uses givehelp() only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "screen/platform.h"

namespace quolan {

constexpr int kHelpPiece = 240;  // characters of a line read at once

// Where the bytes of a help text come from.
class HelpInput {
 public:
  virtual ~HelpInput() = default;
  // The next byte 0..255, or -1 at the end (a read error counts as the end).
  virtual int rawbyte() = 0;
};

class MemoryHelpInput : public HelpInput {
 public:
  MemoryHelpInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int rawbyte() override { return pos_ < size_ ? data_[pos_++] : -1; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class FileHelpInput : public HelpInput {
 public:
  explicit FileHelpInput(FILE* f) : f_(f) {}
  int rawbyte() override { return std::getc(f_); }

 private:
  FILE* f_;
};

// A help text read as text: CR LF or a lone LF ends a line, Ctrl-Z ends the
// text, and a line comes in pieces of at most 240 characters.
class HelpReader {
 public:
  explicit HelpReader(HelpInput& in) : in_(in) {}
  // The next piece without its line end into `piece` (240 bytes); its
  // length, or -1 when the text is finished.
  int nextpiece(uint8_t* piece);

 private:
  int get();  // next character, CR LF already folded into LF; -1 at the end
  int peek();
  HelpInput& in_;
  int ahead_ = -2;     // a character looked ahead; -2 none
  int rawahead_ = -2;  // the byte read after a lone CR; -2 none
  bool ended_ = false;
};

// One page of the viewer: `first` is the piece already read (its length in
// `firstlen`), which opens the page. Fills `out`, at its size, blank in
// attr with 25 rows of text at its top left (its spare row the lowest blank
// one of them), reads on, and leaves in `first`/`firstlen` the piece that
// opens the next page. Returns true when the text is finished with this page.
bool composepage(HelpReader& reader, uint8_t* first, int& firstlen, int attr, ScreenBuffer& out);

// The pages the viewer shows for a whole help text, in order. Empty for an
// empty text.
std::vector<ScreenBuffer> helppages(const uint8_t* data, size_t size, int attr);

// The places a plain help file name is looked for after the current
// directory: help/ beside the executable, then the installed directory.
std::vector<std::string> helpdirs();
// Open the help file `name` for reading: a plain name from the current
// directory or else from `dirs` in order; a name with a directory part only
// as given. Only regular files count. nullptr when none opens.
FILE* openhelpfile(const char* name, const std::vector<std::string>& dirs);

}  // namespace quolan
