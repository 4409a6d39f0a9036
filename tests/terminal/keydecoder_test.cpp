/*
 * Checks how KeyDecoder turns a terminal's raw bytes into key codes, with time passed in as plain
 * numbers so that no clock is needed. The table of cases goes through decode(), which feeds a
 * whole byte string at once and collects the keys before and after the ESC delay. The tests below
 * the table call feed(), next() and deadline() step by step, for what depends on arrival time, on
 * input split across reads or on a full buffer. Each test or case has a decoder of its own, so
 * none depends on another's leftovers.
 */
#include "screen/keydecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quolan {
namespace {

constexpr int64_t kT0 = 5'000'000'000;
constexpr int64_t kMs = 1'000'000;

// Returns how many bytes the decoder took, which is fewer than given once it is full.
size_t feed(KeyDecoder& d, const std::string& s, int64_t now) {
  return d.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), now);
}

// next() returns 0 when no key is ready, which ends the loop. Ctrl-@ does not end it, because its
// code is 0x0300 and not 0.
std::vector<KeyCode> drain(KeyDecoder& d, int64_t now) {
  std::vector<KeyCode> keys;
  while (KeyCode k = d.next(now)) keys.push_back(k);
  return keys;
}

// Everything the bytes give, the waits of any trailing ESC run out.
std::vector<KeyCode> decode(const std::string& bytes, bool utf8 = true) {
  KeyDecoder d(utf8);
  feed(d, bytes, kT0);
  std::vector<KeyCode> keys = drain(d, kT0);
  // The second pass at the end of the delay brings out what had to wait: a last ESC, or a last
  // "\xe8" that could have begun a UTF-8 letter. After it nothing may be pending, so the deadline
  // must be kNever.
  for (KeyCode k : drain(d, kT0 + kEscDelay)) keys.push_back(k);
  EXPECT_EQ(d.deadline(), kNever) << "bytes left over";
  return keys;
}

// `bytes` is a std::string because some cases contain a NUL, and those are built with an explicit
// length.
struct Case {
  const char* what;
  std::string bytes;
  std::vector<KeyCode> keys;
};

// GoogleTest finds this by name and prints the case's description where it would otherwise dump
// the struct's contents.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Sequences : public ::testing::TestWithParam<Case> {};

TEST_P(Sequences, DecodeToTheirKeyCodes) { EXPECT_EQ(decode(GetParam().bytes), GetParam().keys); }

// Keys without a character have their scan code in the high byte, so Alt-X is 0x2D00. The modifier
// in a sequence is 1 plus Shift 1, Alt 2 and Ctrl 4: "\x1b[15;5~" is F5 with Ctrl, 0x6200. Some
// literals are split after an escape because \x takes in every hex digit that follows, and "\x1ba"
// would be read as one number.
const Case kCases[] = {
    // Function keys: xterm, rxvt/old xterm, the Linux console.
    {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {keys::f1, keys::f2, keys::f3, keys::f4}},
    {"F5-F10",
     "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
     {keys::f5, keys::f6, keys::f7, keys::f8, keys::f9, keys::f10}},
    {"rxvt F1-F4", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {keys::f1, keys::f2, keys::f3, keys::f4}},
    {"console F1-F5",
     "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {keys::f1, keys::f2, keys::f3, keys::f4, keys::f5}},
    {"modified F keys", "\x1b[1;2P\x1b[15;5~\x1bO5Q\x1b[21;3~", {0x5400, 0x6200, 0x5F00, 0x7100}},
    // Cursor keys, normal and application mode, rxvt's shifted and controlled ones.
    {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {keys::up, keys::down, keys::right, keys::left}},
    {"application cursor keys",
     "\x1bOA\x1bOB\x1bOC\x1bOD",
     {keys::up, keys::down, keys::right, keys::left}},
    {"shifted cursor keys", "\x1b[1;2A\x1b[a", {keys::up, keys::up}},
    {"controlled cursor keys", "\x1b[1;5D\x1bOc", {0x7300, 0x7400}},
    {"Home and End",
     "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1bOH\x1bOF",
     {keys::home, keys::end, keys::home, keys::end, keys::home, keys::end, keys::home, keys::end}},
    {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {keys::ins, keys::del, 0x4900, 0x5100}},
    {"Ctrl-Home", "\x1b[1;5H\x1b[7^\x1b[1^", {keys::ctrlhome, keys::ctrlhome, keys::ctrlhome}},
    {"Shift-Tab", "\x1b[Z", {0x0F00}},
    // Ordinary keys.
    {"Backspace and Ctrl-Backspace", "\x7f\x08", {keys::backspace, keys::ctrlbackspace}},
    {"Enter: CR, LF, keypad", "\r\n\x1bOM", {keys::enter, keys::enter, keys::enter}},
    {"keypad in application mode", "\x1bOp\x1bOy\x1bOk", {'0', '9', '+'}},
    {"printable", "a Z~0", {'a', ' ', 'Z', '~', '0'}},
    {"control keys", "\x03\x01\t", {0x03, 0x01, 0x09}},
    {"Ctrl-@", std::string("\0", 1), {0x0300}},
    {"ESC alone", "\x1b", {keys::esc}},
    // Alt: ESC prefix or the meta bit, by the key's scan code.
    {"Alt letters",
     "\x1b"
     "a\x1b"
     "c\x1b"
     "d\x1bg\x1bh",
     {keys::alta, keys::altc, keys::altd, keys::altg, keys::alth}},
    {"Alt with Shift",
     "\x1bH\x1b"
     "A",
     {keys::alth, keys::alta}},
    {"Alt digits",
     "\x1b"
     "1\x1b"
     "0\x1b!",
     {0x7800, 0x8100, 0x7800}},
    {"Alt-[ and Alt-O after the wait", "\x1b[", {0x1A00}},
    {"meta bit, not UTF-8", "\xc1\xc8", {keys::alta, keys::alth}},
    {"meta bit that could start UTF-8", "\xe8", {keys::alth}},
    {"meta bit before a letter", "\xe8x", {keys::alth, 'x'}},
    {"ESC before a key without an Alt form", "\x1b\x1b", {keys::esc, keys::esc}},
    {"ESC then Enter", "\x1b\r", {keys::esc, keys::enter}},
    // UTF-8 to code page 437.
    {"UTF-8 letters", "\xc3\xa9\xc3\xbc\xc3\x87", {0x82, 0x81, 0x80}},
    {"UTF-8 block and line", "\xe2\x96\x91\xe2\x94\x80", {0xB0, 0xC4}},
    {"UTF-8 without a CP437 code",
     "\xe2\x82\xac"
     "a",
     {'a'}},
    {"control glyphs are no keys",
     "\xe2\x98\xba"
     "a",
     {'a'}},
    {"overlong UTF-8",
     "\xe0\x80\xaf"
     "a",
     {'a'}},
    // Reports, modes and unknown sequences are swallowed whole.
    {"device attributes report",
     "\x1b[?1;2c"
     "a",
     {'a'}},
    {"SGR mouse report",
     "\x1b[<0;10;5M"
     "b",
     {'b'}},
    {"cursor position report",
     "\x1b[12;40R"
     "c",
     {'c'}},
    {"unknown tilde key",
     "\x1b[99~\x1b[[Z"
     "d",
     {'d'}},
    {"incomplete sequence", "\x1b[12;3", {}},
    {"sequence cut by a control", "\x1b[1\r", {keys::enter}},
    {"mixed stream", "a\x1b[Ab\x1bOPc", {'a', keys::up, 'b', keys::f1, 'c'}},
    // A bracketed paste: its bytes as they are, between two marks.
    {"paste marks", "\x1b[200~x\x1b[201~", {keys::pastebegin, 'x', keys::pasteend}},
    {"pasted escapes, DEL and BS are bytes",
     "\x1b[200~\x1b[A\x7f\x08\x1bx\x1b[201~",
     {keys::pastebegin, keys::esc, '[', 'A', 0x7F, 0x08, keys::esc, 'x', keys::pasteend}},
    {"pasted CR, LF and CR LF are one Enter each",
     "\x1b[200~a\r\nb\nc\rd\r\r\x1b[201~",
     {keys::pastebegin, 'a', keys::enter, 'b', keys::enter, 'c', keys::enter, 'd', keys::enter,
      keys::enter, keys::pasteend}},
    {"pasted UTF-8, a stray byte dropped",
     "\x1b[200~\xc3\xa9\xe8x\x1b[201~",
     {keys::pastebegin, 0x82, 'x', keys::pasteend}},
    {"pasted Ctrl-@",
     std::string("\x1b[200~\0\x1b[201~", 13),
     {keys::pastebegin, 0x0300, keys::pasteend}},
    {"keys again after a paste",
     "\x1b[200~\x1b[201~\x1bOP\x1bx",
     {keys::pastebegin, keys::pasteend, keys::f1, 0x2D00}},
    {"a pasted ESC last waits, then is ESC", "\x1b[200~\x1b", {keys::pastebegin, keys::esc}},
    {"a paste end outside a paste is swallowed", "\x1b[201~a", {'a'}},
};

INSTANTIATE_TEST_SUITE_P(Terminals, Sequences, ::testing::ValuesIn(kCases));

TEST(KeyDecoder, LoneEscWaitsForTheDelay) {
  KeyDecoder d;
  feed(d, "\x1b", kT0);
  EXPECT_EQ(d.next(kT0), 0);
  EXPECT_EQ(d.deadline(), kT0 + kEscDelay);
  // One nanosecond before the delay ends the ESC must still be held, and at exactly its end it
  // must come.
  EXPECT_EQ(d.next(kT0 + kEscDelay - 1), 0);
  EXPECT_EQ(d.next(kT0 + kEscDelay), keys::esc);
  EXPECT_EQ(d.deadline(), kNever);
}

TEST(KeyDecoder, EscThenLetterWithinTheDelayIsAlt) {
  KeyDecoder d;
  feed(d, "\x1b", kT0);
  EXPECT_EQ(d.next(kT0), 0);
  // 50 ms is still within the delay, so the ESC becomes the prefix of the 'h' and no key of its
  // own.
  feed(d, "h", kT0 + 50 * kMs);
  EXPECT_EQ(drain(d, kT0 + 50 * kMs), std::vector<KeyCode>{keys::alth});
}

TEST(KeyDecoder, EscNotLookedAtInTimeStillEndsAtItsDelay) {
  // Nobody asked for keys while the ESC waited: the letter that came later
  // must not turn it into Alt.
  KeyDecoder d;
  feed(d, "\x1b", kT0);
  // 150 ms is past the delay. Both bytes are waiting when next() is first called, so the decoder
  // has to go by when they arrived and not by when it was asked.
  feed(d, "h", kT0 + 150 * kMs);
  EXPECT_EQ(drain(d, kT0 + 150 * kMs), (std::vector<KeyCode>{keys::esc, 'h'}));
}

TEST(KeyDecoder, SequenceSplitAcrossReadsIsOneKey) {
  KeyDecoder d;
  // The cut falls inside the number of "\x1b[21~", F10. The UTF-8 letter below is cut between its
  // two bytes, and C3 A9 must still come out as 0x82, its code in page 437.
  feed(d, "\x1b[2", kT0);
  EXPECT_EQ(d.next(kT0), 0);
  feed(d, "1~", kT0 + 10 * kMs);
  EXPECT_EQ(drain(d, kT0 + 10 * kMs), std::vector<KeyCode>{keys::f10});
  feed(d, "\xc3", kT0 + 20 * kMs);
  EXPECT_EQ(d.next(kT0 + 20 * kMs), 0);
  feed(d, "\xa9", kT0 + 30 * kMs);
  EXPECT_EQ(drain(d, kT0 + 30 * kMs), std::vector<KeyCode>{0x82});
}

TEST(KeyDecoder, UnfinishedSequenceLeaksNoDigits) {
  KeyDecoder d;
  feed(d, "\x1b[15;", kT0);
  // When the delay runs out, the started sequence is dropped whole; "15;" must not appear as typed
  // characters.
  EXPECT_EQ(drain(d, kT0 + kEscDelay), std::vector<KeyCode>{});
  feed(d, "5~a", kT0 + 2 * kEscDelay);
  // The rest of the broken sequence reads as the keys typed, nothing more.
  EXPECT_EQ(drain(d, kT0 + 2 * kEscDelay), (std::vector<KeyCode>{'5', '~', 'a'}));
}

TEST(KeyDecoder, OverlongSequenceIsSkippedToItsEnd) {
  KeyDecoder d;
  feed(d, "\x1b[" + std::string(100, '1'), kT0);
  EXPECT_EQ(drain(d, kT0), std::vector<KeyCode>{});
  // The 400 parameter bytes come in two reads, and the decoder must remember that it is skipping.
  // The '~' ends the sequence, so only the 'x' is a key.
  feed(d, std::string(300, ';') + "~x", kT0 + kMs);
  EXPECT_EQ(drain(d, kT0 + kMs), std::vector<KeyCode>{'x'});
}

TEST(KeyDecoder, HoldsNoMoreThanItsCapacity) {
  KeyDecoder d;
  const std::string flood(3 * KeyDecoder::kCapacity, 'k');
  // A caller has to look at the count returned: of three times the capacity only the first third
  // is taken, and the rest is not kept.
  EXPECT_EQ(feed(d, flood, kT0), KeyDecoder::kCapacity);
  EXPECT_EQ(d.room(), 0u);
  EXPECT_EQ(feed(d, "z", kT0), 0u);
  // Each 'k' is one byte and one key, so a full buffer gives exactly kCapacity keys and is then
  // empty again.
  EXPECT_EQ(drain(d, kT0).size(), KeyDecoder::kCapacity);
  EXPECT_EQ(d.room(), KeyDecoder::kCapacity);
}

TEST(KeyDecoder, DeadlineSaysWhenToLookAgain) {
  KeyDecoder d;
  EXPECT_EQ(d.deadline(), kNever);
  feed(d, "a", kT0);
  // A deadline at or before the present means that next() has something to give now; the exact
  // value is left open.
  EXPECT_LE(d.deadline(), kT0);  // a key is ready
  EXPECT_EQ(d.next(kT0), 'a');
  EXPECT_EQ(d.next(kT0), 0);
  EXPECT_EQ(d.deadline(), kNever);
}

TEST(KeyDecoder, WithoutUtf8HighBytesAreMetaLetters) {
  EXPECT_EQ(decode("\xe8\xe1", false), (std::vector<KeyCode>{keys::alth, keys::alta}));
  // Taking away the top bit turns C3 into 'C', so Alt-C, and A9 into ')', which is Shift-0 and so
  // gives Alt-0, 0x8100.
  EXPECT_EQ(decode("\xc3\xa9", false), (std::vector<KeyCode>{keys::altc, 0x8100}));
}

TEST(KeyDecoder, PasteEndSplitAcrossReadsEndsThePaste) {
  KeyDecoder d;
  feed(d, "\x1b[200~ab\x1b[2", kT0);
  // The "\x1b[2" could be the start of the end mark, so it is held back. Given out early, it would
  // be pasted as ESC, '[' and '2', and the paste would not end.
  EXPECT_EQ(drain(d, kT0), (std::vector<KeyCode>{keys::pastebegin, 'a', 'b'}));
  feed(d, "01~\x1bOP", kT0 + 1 * kMs);
  EXPECT_EQ(drain(d, kT0 + 1 * kMs), (std::vector<KeyCode>{keys::pasteend, keys::f1}));
}

TEST(KeyDecoder, PastedHighBytesWithoutUtf8AreTheBytes) {
  // Typed, these two bytes would be Alt-H and Alt-A. Inside a paste they are text and pass through
  // unchanged.
  EXPECT_EQ(decode("\x1b[200~\xe8\xc1\x1b[201~", false),
            (std::vector<KeyCode>{keys::pastebegin, 0xE8, 0xC1, keys::pasteend}));
}

}  // namespace
}  // namespace quolan
