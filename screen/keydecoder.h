// Bytes from a terminal to KeyCodes: the escape sequences that xterm, the
// Linux console, tmux/screen and rxvt send, Alt as an ESC prefix or the meta
// bit, UTF-8 characters to code page 437. Pure: no terminal, no clock; the
// caller says what time it is.
//
// A bracketed paste (ESC [ 200 ~ ... ESC [ 201 ~) arrives as
// keys::pastebegin, the pasted bytes as keys of their own (no escape
// sequence, Alt or Backspace read into them; CR, LF and CR LF each one
// Enter; UTF-8 as typed), then keys::pasteend.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/clock.h"
#include "include/quolan.h"

namespace quolan {

// How long an ESC waits for the rest of a sequence before it is the ESC key.
// ESC and a letter typed within it read as Alt and that letter.
constexpr int64_t kEscDelay = 100'000'000;

class KeyDecoder {
 public:
  // Bytes held at most; a reader takes no more than room() at a time.
  static constexpr size_t kCapacity = 512;
  // Sequences longer than this are nobody's key: they are skipped to their end.
  static constexpr size_t kMaxSequence = 32;

  // With utf8 off, every byte from 0x80 up is a letter with the meta bit.
  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}

  // Bytes that arrived at `now`. Returns how many were taken (up to room()).
  size_t feed(const uint8_t* bytes, size_t count, int64_t now);
  size_t room() const { return kCapacity - len_; }

  // The next whole key at `now`, or 0 when there is none (yet).
  KeyCode next(int64_t now);

  // When next() has news: a time in the past while a key may be ready, the
  // end of the ESC delay while a sequence is incomplete, kNever when empty.
  int64_t deadline() const;

 private:
  struct Step {
    size_t used;  // 0: the bytes so far may still become a sequence
    KeyCode key;  // 0: the bytes are swallowed
    bool overlong = false;
  };
  Step decodefront(const uint8_t* p, size_t n, bool final) const;
  Step decodeescape(const uint8_t* p, size_t n, bool final) const;
  Step decodehigh(const uint8_t* p, size_t n, bool final) const;
  Step decodepasted(const uint8_t* p, size_t n, bool final) const;
  void consume(size_t n);
  bool skipoverlong();

  uint8_t buf_[kCapacity];
  size_t start_ = 0;
  size_t len_ = 0;
  // Bytes before this many may not join later ones: their wait ran out.
  size_t sealed_ = 0;
  int64_t lastfeed_ = 0;
  bool ready_ = false;
  bool skipping_ = false;
  bool pasting_ = false;
  bool pastedcr_ = false;  // the last pasted byte was CR: an LF after it is the same line end
  bool utf8_;
};

}  // namespace quolan
