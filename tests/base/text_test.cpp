// Text from outside made safe to print: names, paths and device strings.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace quolan {
namespace {

// The far end chooses the name, never what the terminal does with it: a
// name is printed with its controls escaped and stored as it came.
TEST(ShownName, ControlsAndBytesThatAreNoCharacterAreEscaped) {
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\xc2\x9b"
       "2Jb",
       "a\\x9b2Jb"},
      {"n\xc2\x85l", "n\\x85l"},
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\x80\\x9f\xc2\xa0"},
      {"esc\x1b[2J", "esc\\x1b[2J"},
      {"tab\tbell\a", "tab\\x09bell\\x07"},
      {"del\x7f", "del\\x7f"},
      {"lone\x9b"
       "2J",
       "lone\\x9b2J"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"overlong\xc0\x9b", "overlong\\xc0\\x9b"},
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
      {"beyond\xf4\x90\x80\x80", "beyond\\xf4\\x90\\x80\\x80"},
      {"\xff\xfe", "\\xff\\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownname(c.name), c.shown);
  }
}

// What is shown is shown again as it is: a line printed through two layers
// that each escape is escaped once, never \x5cx1b.
TEST(ShownName, WhatItGivesItLeavesAsItIs) {
  const std::string raw = "a\x1b[2J\xc2\x9b\x9b\\x07 \xc3\xa9\n\xff";
  const std::string once = shownname(raw);
  EXPECT_EQ(once, "a\\x1b[2J\\x9b\\x9b\\x07 \xc3\xa9\\x0a\\xff");
  EXPECT_EQ(shownname(once), once);
}

// A text that is not zero-ended (a view into a larger buffer) is read to its
// end and no further; a character cut by that end is no character.
TEST(ShownName, AViewEndsWhereItEnds) {
  const std::string buffer =
      "ok\xc3\xa9"
      "after";
  EXPECT_EQ(shownname(std::string_view(buffer).substr(0, 3)), "ok\\xc3");
  EXPECT_EQ(shownname(std::string_view(buffer).substr(0, 4)), "ok\xc3\xa9");
}

// A word echoed in an error: in quotes, its own quotes and backslashes
// escaped so the quotes are the word's ends; readable letters stay.
TEST(QuotedWord, ControlsQuotesAndBackslashesAreEscapedLettersStay) {
  struct Case {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"trace.log", "\"trace.log\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\x22hi\\x22\""},
      {"C:\\DATA", "\"C:\\x5cDATA\""},
      {"96\n\x1b[2J", "\"96\\x0a\\x1b[2J\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"csi\xc2\x9b"
       "2J",
       "\"csi\\x9b2J\""},
      {"lone\x9b", "\"lone\\x9b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(quotedword(c.word), c.quoted);
  }
}

}  // namespace
}  // namespace quolan
