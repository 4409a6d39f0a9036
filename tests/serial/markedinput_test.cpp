// The driver's error marks undone: the bytes exactly as they came, the
// marked ones counted, however the reads cut the stream.
#include "serial/devices/markedinput.h"

#include <gtest/gtest.h>

#include <string>

namespace quolan {
namespace {

// FF FF stands for one FF, and FF 00 X for a marked X, so c and the NUL are the two marks. The
// pieces stay split because a hex escape would swallow a following b, c or d; the length keeps the
// embedded NULs.
const std::string kMarked(
    "a\xFF\xFF"
    "b\xFF\x00"
    "c\xFF\x00\x00"
    "d\xFF\xFF",
    13);
const std::string kReceived(
    "a\xFF"
    "bc\x00"
    "d\xFF",
    7);

// Works on its own copy, which the decoder rewrites in place, and keeps the n bytes left.
std::string feed(MarkedInput& m, std::string chunk) {
  const size_t n = m.feed(reinterpret_cast<uint8_t*>(chunk.data()), chunk.size());
  return chunk.substr(0, n);
}

TEST(MarkedInput, EveryCutOfTheStreamGivesTheSameBytesAndCounts) {
  for (size_t a = 0; a <= kMarked.size(); ++a)
    for (size_t b = a; b <= kMarked.size(); ++b) {
      // Fresh for each pair of cuts, since state and counts must carry across its three feeds,
      // some of them empty.
      MarkedInput m;
      std::string got = feed(m, kMarked.substr(0, a));
      got += feed(m, kMarked.substr(a, b - a));
      got += feed(m, kMarked.substr(b));
      ASSERT_EQ(got, kReceived) << "cut at " << a << " and " << b;
      EXPECT_EQ(m.marks, 2u);
      EXPECT_EQ(m.nulmarks, 1u);
    }
}

TEST(MarkedInput, ALoneFfBeforeAnotherByteIsKept) {
  MarkedInput m;
  EXPECT_EQ(feed(m, std::string("\xFF"
                                "A",
                                2)),
            std::string("\xFF"
                        "A",
                        2));
  EXPECT_EQ(m.marks, 0u);
}

}  // namespace
}  // namespace quolan
