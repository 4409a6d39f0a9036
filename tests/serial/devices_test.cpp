// The device factory: each kind of spec opens its device, and what no kind
// claims is refused with the reason.
#include <gtest/gtest.h>

#include <string>

#include "serial/ports/portkinds.h"

namespace quolan {
namespace {

TEST(DeviceFactory, EachSpecOpensItsKindOrSaysWhyNot) {
  struct Case {
    const char* spec;
    bool opens;
    const char* reason;  // when it does not open
  };
  const Case cases[] = {
      {"loop", true, ""},
      {"cable:factory-test", true, ""},
      {"", false, "COM2: no device is mapped to it"},
      {"loopy", false, "COM2: unknown device \"loopy\""},
      {"cable", false, "COM2: unknown device \"cable\""},
      {"scripted", false, "COM2: no scripted device"},
      {"rfc2217://host", false, "\"rfc2217://host\": no port (the form is rfc2217://HOST:PORT)"},
      {"/nonexistent/ttyX", false, "/nonexistent/ttyX: No such file or directory"},
      {"nonexistent/ttyX", false, "nonexistent/ttyX: No such file or directory"},
  };
  for (const Case& c : cases) {
    OpenFailure why;
    std::unique_ptr<Device> dev = opendevice(1, c.spec, why);
    EXPECT_EQ(dev != nullptr, c.opens) << c.spec;
    if (dev) {
      dev->close();
    } else {
      EXPECT_EQ(why.words, c.reason) << c.spec;
      EXPECT_EQ(why.cause, SER_NOCAUSE) << c.spec;
    }
  }
}

// The completion is written from the table of words: a name made of each
// word must reach that word's own kind, not one tried before it.
TEST(DeviceFactory, ANameOfEachPortWordIsOfThatWordsKind) {
  for (const PortWord& w : kPortWords) {
    std::string name = w.word;
    if (w.match == PortWord::prefix) name += "x";
    if (w.match == PortWord::within) name = "x" + name + "x";
    const PortKind* kind = findportkind(name);
    ASSERT_NE(kind, nullptr) << name;
    EXPECT_STREQ(kind->pattern, w.word) << name;
    EXPECT_EQ(kind->match, w.match) << name;
  }
}

}  // namespace
}  // namespace quolan
