// A program run beside this one: its output read as it comes, its input
// taken, its standard error apart, its end and its status, a stop, and
// finding it on PATH. Real processes, so the waits are real and bounded.
#include "base/childprogram.h"

#include <gtest/gtest.h>

#include <string>

namespace quolan {
namespace {

// Everything it writes until its output closes, within about 5 s.
std::string drainout(ChildProgram& c, std::string* err = nullptr) {
  std::string out;
  const int64_t until = monotonicnow() + 5'000'000'000;
  bool outopen = true, erropen = true;
  while ((outopen || erropen) && monotonicnow() < until) {
    uint8_t buf[256];
    const long n = c.readout(buf, sizeof buf);
    if (n > 0) out.append(reinterpret_cast<char*>(buf), size_t(n));
    if (n < 0) outopen = false;
    char e[256];
    const long m = c.readerr(e, sizeof e);
    if (m > 0 && err) err->append(e, size_t(m));
    if (m < 0) erropen = false;
    if (n == 0 || m == 0) clock().waituntil(monotonicnow() + 10'000'000, true);
  }
  return out;
}

int endstatus(ChildProgram& c) {
  int status = -1;
  const int64_t until = monotonicnow() + 5'000'000'000;
  while (!c.ended(status) && monotonicnow() < until)
    clock().waituntil(monotonicnow() + 10'000'000, false);
  return status;
}

TEST(ChildProgram, ItsOutputItsErrorsAndItsStatusComeApart) {
  ChildProgram c;
  std::string why;
  ASSERT_TRUE(c.start({"/bin/sh", "-c", "head -c 5 | tr a-z A-Z; echo oops >&2; exit 3"}, why))
      << why;
  const std::string in = "hello";
  EXPECT_EQ(c.writein(reinterpret_cast<const uint8_t*>(in.data()), in.size()), 5);
  std::string err;
  EXPECT_EQ(drainout(c, &err), "HELLO");
  EXPECT_EQ(err, "oops\n");
  EXPECT_EQ(endstatus(c), 3);
  EXPECT_FALSE(c.running());
}

TEST(ChildProgram, AStopEndsItWithTheSignal) {
  ChildProgram c;
  std::string why;
  ASSERT_TRUE(c.start({"/bin/sh", "-c", "exec sleep 30"}, why)) << why;
  c.stop();
  EXPECT_EQ(endstatus(c), 128 + 15);
}

TEST(ChildProgram, AProgramThatCannotRunSaysWhy) {
  ChildProgram c;
  std::string why;
  EXPECT_FALSE(c.start({"/nonexistent/program"}, why));
  EXPECT_EQ(why, "No such file or directory");
  EXPECT_FALSE(c.running());
}

TEST(ChildProgram, FoundOnPath) {
  EXPECT_EQ(ChildProgram::findonpath("sh").empty(), false);
  EXPECT_EQ(ChildProgram::findonpath("no-such-program-here"), "");
  EXPECT_EQ(ChildProgram::findonpath("/bin/sh"), "/bin/sh");
  EXPECT_EQ(ChildProgram::findonpath("/nonexistent/sh"), "");
  EXPECT_EQ(ChildProgram::findonpath(""), "");
}

}  // namespace
}  // namespace quolan
