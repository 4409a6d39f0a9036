#include "screen/keydecoder.h"

#include <algorithm>
#include <cstring>

#include "screen/cp437.h"

namespace quolan {

namespace {

// The keys that escape sequences name, and their PC scan codes plain and
// with Shift, Ctrl or Alt.
enum Named : uint8_t {
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kUp,
  kDown,
  kLeft,
  kRight,
  kIns,
  kDel,
  kNone
};

struct Scans {
  uint8_t plain, shift, ctrl, alt;
};
constexpr Scans kScans[] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x47, 0x47, 0x77, 0x97}, {0x4F, 0x4F, 0x75, 0x9F}, {0x49, 0x49, 0x84, 0x99},
    {0x51, 0x51, 0x76, 0xA1}, {0x48, 0x48, 0x8D, 0x98}, {0x50, 0x50, 0x91, 0xA0},
    {0x4B, 0x4B, 0x73, 0x9B}, {0x4D, 0x4D, 0x74, 0x9D}, {0x52, 0x52, 0x92, 0xA2},
    {0x53, 0x53, 0x93, 0xA3},
};
static_assert(std::size(kScans) == kNone);

constexpr int kShift = 1, kAlt = 2, kCtrl = 4;

KeyCode named(Named k, int mods) {
  if (k == kNone) return 0;
  const Scans& s = kScans[k];
  const uint8_t scan = mods & kCtrl    ? s.ctrl
                       : mods & kAlt   ? s.alt
                       : mods & kShift ? s.shift
                                       : s.plain;
  return KeyCode(scan << 8);
}

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
int modifiers(int param) {
  if (param < 2) return 0;
  const int m = param - 1;
  return (m & 7) | (m & 8 ? kAlt : 0);
}

// ESC [ n ~ (and rxvt's ESC [ n ^, $, @) by n.
constexpr Named kTilde[] = {kNone, kHome, kIns, kDel, kEnd,  kPgUp, kPgDn, kHome, kEnd,
                            kNone, kNone, kF1,  kF2,  kF3,   kF4,   kF5,   kNone, kF6,
                            kF7,   kF8,   kF9,  kF10, kNone, kF11,  kF12};

Named letterkey(uint8_t final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF2;
    case 'R':
      return kF3;
    case 'S':
      return kF4;
    default:
      return kNone;
  }
}

// rxvt's shifted (ESC [ a) and controlled (ESC O a) cursor keys.
Named rxvtarrow(uint8_t final) {
  return final >= 'a' && final <= 'd' ? letterkey(uint8_t(final - 'a' + 'A')) : kNone;
}

// Alt with a printable character: the scan code of its key on a US
// keyboard; the top row has the BIOS's own Alt codes.
struct AltTable {
  uint8_t scan[128] = {};
};
constexpr AltTable makealttable() {
  AltTable t;
  const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const uint8_t first[] = {0x10, 0x1E, 0x2C};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; rows[r][i]; ++i) {
      t.scan[int(rows[r][i])] = uint8_t(first[r] + i);
      t.scan[rows[r][i] - 32] = uint8_t(first[r] + i);
    }
  const char toprow[] = "1234567890-=";
  for (int i = 0; toprow[i]; ++i) t.scan[int(toprow[i])] = uint8_t(0x78 + i);
  const char punct[] = "[];'`\\,./";
  const uint8_t punctscan[] = {0x1A, 0x1B, 0x27, 0x28, 0x29, 0x2B, 0x33, 0x34, 0x35};
  for (int i = 0; punct[i]; ++i) t.scan[int(punct[i])] = punctscan[i];
  // Shifted symbols are the same keys.
  const char shifted[] = "!@#$%^&*()_+{}:\"~|<>?";
  const char plain[] = "1234567890-=[];'`\\,./";
  for (int i = 0; shifted[i]; ++i) t.scan[int(shifted[i])] = t.scan[int(plain[i])];
  return t;
}
constexpr AltTable kAltTable = makealttable();

KeyCode altkey(uint8_t c) { return c < 128 ? KeyCode(kAltTable.scan[c] << 8) : KeyCode(0); }

// A byte with the meta bit: Alt and the byte without it.
KeyCode metakey(uint8_t b) { return altkey(b & 0x7F); }

// Among UTF-8, a byte that starts no character reads as a meta letter;
// stray continuation bytes and the rest are swallowed.
KeyCode metaletter(uint8_t b) {
  const uint8_t c = b & 0x7F;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? altkey(c) : 0;
}

KeyCode plainkey(uint8_t b) {
  switch (b) {
    case '\r':
    case '\n':
      return keys::enter;
    case 0x7F:
      return keys::backspace;
    case 0x08:
      return keys::ctrlbackspace;
    case 0x00:
      return 0x0300;  // Ctrl-@, as the BIOS gives it
    default:
      return b;
  }
}

// Up to four numeric parameters; false for anything else (private markers,
// sub-parameters, intermediates: reports and modes, not keys).
bool parseparams(const uint8_t* p, size_t n, int (&v)[4], int& count) {
  count = 1;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] >= '0' && p[i] <= '9') {
      v[count - 1] = std::min(v[count - 1] * 10 + (p[i] - '0'), 9999);
    } else if (p[i] == ';' && count < 4) {
      ++count;
    } else {
      return false;
    }
  }
  return true;
}

// The end of a bracketed paste; its start is ESC [ 200 ~.
constexpr uint8_t kPasteEnd[] = {0x1B, '[', '2', '0', '1', '~'};
constexpr int kPasteStartParam = 200;

KeyCode csikey(const uint8_t* params, size_t n, uint8_t final) {
  int v[4] = {};
  int count;
  if (!parseparams(params, n, v, count)) return 0;
  if (final == '~' && count == 1 && v[0] == kPasteStartParam) return keys::pastebegin;
  const int mods = modifiers(v[1]);
  const Named tilde = v[0] < int(std::size(kTilde)) ? kTilde[v[0]] : kNone;
  switch (final) {
    case '~':
      return named(tilde, mods);
    case '^':
      return named(tilde, kCtrl);
    case '$':
      return named(tilde, kShift);
    case '@':
      return named(tilde, kCtrl | kShift);
    case 'Z':
      return 0x0F00;  // Shift-Tab
    default:
      break;
  }
  if (Named k = rxvtarrow(final); k != kNone) return named(k, kShift);
  const Named k = letterkey(final);
  // ESC [ r ; c R with r > 1 is a cursor report, not F3.
  if (k >= kF1 && k <= kF4 && v[0] > 1) return 0;
  return named(k, mods);
}

KeyCode ss3key(const uint8_t* params, size_t n, uint8_t final) {
  int v[4] = {};
  int count;
  if (!parseparams(params, n, v, count)) return 0;
  const int mods = modifiers(v[count - 1]);
  if (final == 'M') return keys::enter;
  // The keypad in application mode.
  constexpr char kPadKeys[] = "jklmnopqrstuvwxyX";
  constexpr char kPadChars[] = "*+,-./0123456789=";
  if (const char* at = std::strchr(kPadKeys, final); at && final)
    return KeyCode(kPadChars[at - kPadKeys]);
  if (Named k = rxvtarrow(final); k != kNone) return named(k, kCtrl);
  return named(letterkey(final), mods);
}

bool isfinal(uint8_t c) { return c >= 0x40 && c <= 0x7E; }

}  // namespace

size_t KeyDecoder::feed(const uint8_t* bytes, size_t count, int64_t now) {
  if (count == 0) return 0;
  if (now - lastfeed_ >= kEscDelay) {
    // Whatever waited has waited long enough: new bytes start afresh.
    sealed_ = len_;
    skipping_ = false;
  }
  if (start_ + len_ + count > kCapacity) {
    std::memmove(buf_, buf_ + start_, len_);
    start_ = 0;
  }
  const size_t n = std::min(count, room());
  std::memcpy(buf_ + start_ + len_, bytes, n);
  len_ += n;
  if (n > 0) {
    lastfeed_ = now;
    ready_ = true;
  }
  return n;
}

KeyCode KeyDecoder::next(int64_t now) {
  for (;;) {
    if (skipping_ && !skipoverlong()) break;
    if (len_ == 0) break;
    const bool sealed = sealed_ > 0;
    const size_t n = sealed ? sealed_ : len_;
    const bool final = sealed || now - lastfeed_ >= kEscDelay;
    const uint8_t first = buf_[start_];
    const Step s =
        pasting_ ? decodepasted(buf_ + start_, n, final) : decodefront(buf_ + start_, n, final);
    if (s.used == 0) break;
    consume(s.used);
    skipping_ = s.overlong;
    if (pasting_) {
      const bool sameend = pastedcr_ && first == '\n';
      pastedcr_ = first == '\r';
      if (sameend) continue;
    }
    if (s.key == keys::pastebegin) {
      pasting_ = true;
      pastedcr_ = false;
    } else if (s.key == keys::pasteend) {
      pasting_ = false;
    }
    if (s.key) return s.key;
  }
  ready_ = false;
  return 0;
}

int64_t KeyDecoder::deadline() const {
  if (len_ == 0) return kNever;
  return ready_ ? lastfeed_ : lastfeed_ + kEscDelay;
}

void KeyDecoder::consume(size_t n) {
  start_ += n;
  len_ -= n;
  sealed_ = sealed_ > n ? sealed_ - n : 0;
  if (len_ == 0) start_ = 0;
}

// Drop the rest of an overlong sequence, through its final byte. False while
// the buffer runs out before its end.
bool KeyDecoder::skipoverlong() {
  while (len_ > 0) {
    const uint8_t c = buf_[start_];
    if (c >= 0x20 && c <= 0x3F) {
      consume(1);
      continue;
    }
    if (isfinal(c)) consume(1);
    skipping_ = false;
    return true;
  }
  return false;
}

KeyDecoder::Step KeyDecoder::decodefront(const uint8_t* p, size_t n, bool final) const {
  if (p[0] == 0x1B) return decodeescape(p, n, final);
  if (p[0] >= 0x80) return decodehigh(p, n, final);
  return {1, plainkey(p[0])};
}

KeyDecoder::Step KeyDecoder::decodeescape(const uint8_t* p, size_t n, bool final) const {
  const Step wait{0, 0};
  if (n == 1) return final ? Step{1, keys::esc} : wait;
  const uint8_t kind = p[1];
  if (kind == '[' || kind == 'O') {
    if (n == 2) return final ? Step{2, altkey(kind)} : wait;
    if (kind == '[' && p[2] == '[') {
      // The Linux console's F1-F5: ESC [ [ A .. E.
      if (n == 3) return final ? Step{3, 0} : wait;
      if (p[3] >= 'A' && p[3] <= 'E') return {4, named(Named(kF1 + p[3] - 'A'), 0)};
      return {isfinal(p[3]) ? size_t(4) : size_t(3), 0};
    }
    // Parameters, then a final byte; rxvt also ends on '$'.
    const uint8_t low = kind == '[' ? 0x20 : 0x30;
    for (size_t i = 2; i < n; ++i) {
      const uint8_t c = p[i];
      if (isfinal(c) || (kind == '[' && c == '$')) {
        const KeyCode k = kind == '[' ? csikey(p + 2, i - 2, c) : ss3key(p + 2, i - 2, c);
        return {i + 1, k};
      }
      // Not part of any sequence: what came before it is swallowed.
      if (c < low || c > 0x3F) return {i, 0};
      if (i + 1 >= kMaxSequence) return {i + 1, 0, true};
    }
    return final ? Step{n, 0} : wait;
  }
  if (const KeyCode k = altkey(kind)) return {2, k};
  // ESC before a key that has no Alt form: the ESC key, then that key.
  return {1, keys::esc};
}

KeyDecoder::Step KeyDecoder::decodepasted(const uint8_t* p, size_t n, bool final) const {
  const uint8_t b = p[0];
  if (b == 0x1B) {
    const size_t have = std::min(n, sizeof kPasteEnd);
    if (std::memcmp(p, kPasteEnd, have) != 0) return {1, keys::esc};
    if (have == sizeof kPasteEnd) return {have, keys::pasteend};
    return final ? Step{1, keys::esc} : Step{0, 0};
  }
  if (b >= 0x80) {
    if (!utf8_) return {1, KeyCode(b)};
    Step s = decodehigh(p, n, final);
    // No Alt in a paste: a byte that starts no character is dropped.
    if (s.key > 0xFF) s.key = 0;
    return s;
  }
  if (b == '\r' || b == '\n') return {1, keys::enter};
  // The byte itself: 0x7F and 0x08 are no Backspace here, 0 is Ctrl-@ as typed.
  return {1, b == 0 ? KeyCode(0x0300) : KeyCode(b)};
}

KeyDecoder::Step KeyDecoder::decodehigh(const uint8_t* p, size_t n, bool final) const {
  const uint8_t b = p[0];
  if (!utf8_) return {1, metakey(b)};
  const Step meta{1, metaletter(b)};
  const size_t need = b >= 0xC2 && b <= 0xDF   ? 2
                      : b >= 0xE0 && b <= 0xEF ? 3
                      : b >= 0xF0 && b <= 0xF4 ? 4
                                               : 0;
  if (need == 0) return meta;
  // The second byte's range rules out overlong forms and surrogates.
  const uint8_t lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
  const uint8_t hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
  char32_t cp = b & (0x7F >> need);
  for (size_t i = 1; i < need; ++i) {
    if (i >= n) return final ? meta : Step{0, 0};
    const uint8_t c = p[i];
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return meta;
    cp = cp << 6 | (c & 0x3F);
  }
  const int code = cp437code(cp);
  return {need, code >= 0x80 ? KeyCode(code) : KeyCode(0)};
}

}  // namespace quolan
