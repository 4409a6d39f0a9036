// The command line: options before the words, values checked before any
// port is opened, and a word after the options keeps its meaning even when
// it starts with '-'.
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/argv.h"

namespace quolan {
namespace {

// What one parse gave back. A test that expects success reads line and prints error only if it
// fails; a test of a refusal reads error.
struct Parsed {
  bool ok;
  CommandLine line;
  std::string error;
};

// The words are taken by value so that they can be moved into the Argv. That Argv ends with this
// function, so what the caller reads from line and error must not lean on argv. No profile names
// are handed over here; the configuration tests pass them as a fifth argument, and then the first
// word may be a profile too.
Parsed parse(std::vector<std::string> words) {
  test::Argv args(std::move(words));
  Parsed p;
  p.ok = parsecommandline(args.argc(), args.argv(), p.line, p.error);
  return p;
}

TEST(CommandLine, OptionsComeBeforeTheWordsAndEndAtTheFirstWord) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    std::vector<std::string> words;
  };
  // The -b after R is the FILENAME. Were the words reordered, as GNU getopt does by default, "-b
  // 1" would be read as a rate of 1 and refused, since rates begin at 50. The "--" ends the
  // options and is not itself among the words kept.
  const Case cases[] = {
      {{}, Mode::display, {}},
      {{"T", "data.txt", "1"}, Mode::transfer, {"T", "data.txt", "1"}},
      {{"T", "-data.txt", "1"}, Mode::transfer, {"T", "-data.txt", "1"}},
      {{"-b", "9600", "--", "T", "-data.txt", "1"}, Mode::transfer, {"T", "-data.txt", "1"}},
      {{"R", "-b", "1"}, Mode::transfer, {"R", "-b", "1"}},
      {{"--help"}, Mode::help, {}},
      {{"-h"}, Mode::help, {}},
      {{"--version"}, Mode::version, {}},
      {{"--list-ports"}, Mode::listports, {}},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    // A failed ASSERT leaves the test function and not just this turn of the loop, so the rows
    // after it go unchecked. The EXPECTs below let the remaining rows run.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.mode, c.mode) << testing::PrintToString(c.args);
    EXPECT_EQ(p.line.words, c.words) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, PortRateAndLineAreTaken) {
  // 7e2 comes apart as 7 data bits, parity 2 and 2 stop bits. Parity is the place of its letter in
  // N O E S M counted from 0, so E is 2, and a small letter does as well as a capital.
  const Parsed p = parse({"-p", "/tmp/lab/pty-a", "--baud", "115200", "-l", "7e2"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.line.mode, Mode::display);
  EXPECT_EQ(p.line.port, "/tmp/lab/pty-a");
  EXPECT_EQ(p.line.baud, 115200u);
  EXPECT_EQ(p.line.databits, 7);
  EXPECT_EQ(p.line.parity, 2);
  EXPECT_EQ(p.line.stopbits, 2);
  // Baud 0 and parity -1 mean that nothing was given. Parity 0 could not say so, because it stands
  // for N, a parity a user may ask for.
  const Parsed none = parse({});
  EXPECT_EQ(none.line.baud, 0u);
  EXPECT_EQ(none.line.parity, -1);
}

// -p takes what the device word takes: ttyLAB0 is /dev/ttyLAB0, as in a
// profile's device key.
TEST(CommandLine, APortIsTakenAsTheDeviceWordIsAndRecordedAsGiven) {
  const struct {
    const char* value;
    const char* port;
  } cases[] = {
      {"ttyLAB0", "/dev/ttyLAB0"},
      {"usb:A50285BI", "usb:A50285BI"},
      {"usb-path:1-1.4", "usb-path:1-1.4"},
      {"loop", "loop"},
      {"COM2", "COM2"},  // none of the device word's: as given, as ever
  };
  // The -x adds a second option, so that the order of line.given shows: its entries are names like
  // "port" and "text", in the order of the command line, and not the option letters.
  for (const auto& c : cases) {
    const Parsed p = parse({"-p", c.value, "-x"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.port, c.port);
    EXPECT_EQ(p.line.given, (std::vector<std::string>{"port", "text"}));
  }
  // A bare device word counts as "port", just as -p does. The rate is given twice here, first as
  // --baud=9600 and then as -b 50, yet "baud" is listed once, at the place where it first came.
  EXPECT_EQ(parse({"--baud=9600", "ttyLAB1", "--escape", "a", "-b", "50"}).line.given,
            (std::vector<std::string>{"baud", "port", "escape"}));
  // A transfer's COM word is recorded as the port as well, which is what makes a configuration
  // file's device give way to it. Without the COM word nothing is recorded, and the file's device
  // may fill in.
  EXPECT_EQ(parse({"R", "x", "3"}).line.given, std::vector<std::string>{"port"});
  EXPECT_TRUE(parse({"R", "x"}).line.given.empty());
}

TEST(CommandLine, TextAndHideSentAreOffUnlessGiven) {
  struct Case {
    std::vector<std::string> args;
    bool text, hidesent;
  };
  // "-xe" is two switches in one word, and an option with a value may follow it. The last row has
  // the same letters after T, where they are the FILENAME and both switches stay off.
  const Case cases[] = {
      {{}, false, false},
      {{"-x"}, true, false},
      {{"--text"}, true, false},
      {{"-e"}, false, true},
      {{"--hide-sent"}, false, true},
      {{"-xe", "-b", "115200"}, true, true},
      {{"-p", "loop", "--text", "--hide-sent"}, true, true},
      // After the first word they are the transfer's words.
      {{"T", "-xe"}, false, false},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.text, c.text) << testing::PrintToString(c.args);
    EXPECT_EQ(p.line.hidesent, c.hidesent) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, TheTraceFileIsTakenForTheDisplayAndTheTransfer) {
  struct Case {
    std::vector<std::string> args;
    std::string trace;
    Mode mode;
  };
  // In "-tt.txt" the first t is the option and the rest, t.txt, is its value. In the last row -t
  // follows the T, so it is the file to send: no trace is asked for, and trace stays empty.
  const Case cases[] = {
      {{"-t", "line.trace"}, "line.trace", Mode::display},
      {{"--trace", "./-x"}, "./-x", Mode::display},  // a name with a - first, as ./-NAME
      {{"--trace=t.txt", "R", "x", "1"}, "t.txt", Mode::transfer},
      {{"-tt.txt", "-x"}, "t.txt", Mode::display},
      {{"T", "-t", "1"}, "", Mode::transfer},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.trace, c.trace) << testing::PrintToString(c.args);
    EXPECT_EQ(p.line.mode, c.mode) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, ABadValueIsOneLineNamingTheOptionAndWhatItTakes) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // "needs" answers an option with its value left out, "takes ..., not" one whose value is wrong.
  // The message names the short letter even where the long form was typed, so --baud is told as
  // -b. In the last row the newline, the escape byte and the quote come out as \x0a, \x1b and
  // \x22, which keeps the message on one line and its closing quote unmistakable; the 00 after
  // \x22 is the end of the value itself.
  const Case cases[] = {
      {{"-b", "0"}, "-b takes a line rate from 50 to 4000000 baud, not \"0\""},
      {{"-b", "abc"}, "-b takes a line rate from 50 to 4000000 baud, not \"abc\""},
      {{"-b", "99999999"}, "-b takes a line rate from 50 to 4000000 baud, not \"99999999\""},
      {{"-l", "9X3"},
       "-l takes a line as in 8N1: data bits 5 to 8, parity N O E S or M, stop bits 1 or 2, not "
       "\"9X3\""},
      {{"-p"},
       "-p needs a port (a device path, loop, cable:NAME, rfc2217://HOST:PORT or usb:SERIAL)"},
      {{"--baud"}, "-b needs a line rate from 50 to 4000000 baud"},
      {{"-p", ""},
       "-p takes a port (a device path, loop, cable:NAME, rfc2217://HOST:PORT or usb:SERIAL), not "
       "\"\""},
      {{"-P"}, "-P needs a profile's name, a [NAME] of the configuration file"},
      {{"--profile="}, "-P takes a profile's name, a [NAME] of the configuration file, not \"\""},
      {{"-t"}, "-t needs a file to trace the line in"},
      {{"--trace", ""}, "-t takes a file to trace the line in, not \"\""},
      // An option word is no trace name: --trace --version made a file "--version".
      {{"--trace", "--version"},
       "-t takes a file to trace the line in, not \"--version\" (a file named with a - first is "
       "given as ./-NAME)"},
      {{"-t-x"},
       "-t takes a file to trace the line in, not \"-x\" (a file named with a - first is given as "
       "./-NAME)"},
      {{"--bogus"}, "unknown option \"--bogus\" (quolan --help lists them)"},
      {{"-z", "T"}, "unknown option \"-z\" (quolan --help lists them)"},
      {{"--h"}, "unknown option \"--h\" (quolan --help lists them)"},  // --help or --hide-sent
      // getopt is still inside the word: the letter is named, not argv[0].
      {{"-Zx"}, "unknown option \"-Z\" (quolan --help lists them)"},
      {{"-xZ", "T"}, "unknown option \"-Z\" (quolan --help lists them)"},
      {{"-e", "-x\x1b"}, "unknown option \"-\\x1b\" (quolan --help lists them)"},
      {{"--bogus=1"}, "unknown option \"--bogus=1\" (quolan --help lists them)"},
      {{"-b", "96\n\x1b[2J\"00"},
       "-b takes a line rate from 50 to 4000000 baud, not \"96\\x0a\\x1b[2J\\x2200\""},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok) << testing::PrintToString(c.args);
    EXPECT_EQ(p.error, c.error);
    // States the one-line rule apart from the table, so that a newline put into both the message
    // and its expected text still fails here.
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
  }
}

// "1x" was read as 1 and "COM2" as port -1: the COM word is one of 1 to 4.
TEST(CommandLine, TheComWordIsANumberFrom1To4AndAnythingElseIsRefused) {
  struct Case {
    std::vector<std::string> args;
    // The port counted from 0, so the word "1" gives 0 and "4" gives 3. -1 is a transfer without a
    // COM word. -2 is this table's own mark and not a value of the parser's.
    int com;  // -2: refused
  };
  // "01", " 2", "+2" and "1x" are words that atoi would turn into a port number, so the whole word
  // has to be compared and not just converted. "-1" comes after T, which makes it a COM word and
  // not an option. A word after a good COM word, as in "3 more", does not make the line fail.
  const Case cases[] = {
      {{"T", "f.txt", "1"}, 0},
      {{"R", "x", "4"}, 3},
      {{"-p", "loop", "T", "f.txt", "2"}, 1},
      {{"T", "f.txt"}, -1},
      {{"T", "f.txt", "3", "more"}, 2},
      {{"T", "f.txt", "1x"}, -2},
      {{"T", "f.txt", "COM2"}, -2},
      {{"T", "f.txt", "0"}, -2},
      {{"T", "f.txt", "5"}, -2},
      {{"T", "f.txt", "01"}, -2},
      {{"T", "f.txt", " 2"}, -2},
      {{"T", "f.txt", "+2"}, -2},
      {{"T", "f.txt", "-1"}, -2},
      {{"T", "f.txt", ""}, -2},
      {{"T", "f.txt", "2\x1b[2J"}, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Parsed p = parse(c.args);
    if (c.com != -2) {
      ASSERT_TRUE(p.ok) << p.error;
      EXPECT_EQ(p.line.com, c.com);
      continue;
    }
    // The message quotes the last argument, so a new refused row has to end with its COM word.
    // quotedword() is the program's own function, so this line checks which word is named; how odd
    // bytes are spelled is pinned by the written-out messages in the other tables.
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "COM takes a port number from 1 to 4 (1 for COM1), not " +
                           quotedword(c.args.back().c_str()));
  }
  // --help and --version need no transfer words to be right.
  EXPECT_TRUE(parse({"--help", "T", "f.txt", "9"}).ok);
}

TEST(CommandLine, RatesAreDigitsWithinTheKitsBounds) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t rate;
  };
  // Both ends are included: 50 and 4000000 pass, 49 and 4000001 do not. 74880 shows that a rate
  // need not be one of the usual steps. The last number is 2^64 + 1, more than 64 bits hold, and
  // has to be refused and not wrap round. Signs and a leading space, which strtoul would let
  // through, are refused as well.
  const Case cases[] = {
      {"50", true, 50},
      {"74880", true, 74880},
      {"4000000", true, 4000000},
      {"49", false, 0},
      {"4000001", false, 0},
      {"", false, 0},
      {"12a", false, 0},
      {"-5", false, 0},
      {"+9600", false, 0},
      {" 9600", false, 0},
      {"18446744073709551617", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t rate = 0;
    EXPECT_EQ(parserate(c.text, rate), c.ok) << c.text;
    // The rate is looked at after a success only; what a refusal leaves in it is not laid down
    // here.
    if (c.ok) {
      EXPECT_EQ(rate, c.rate) << c.text;
    }
  }
}

TEST(CommandLine, LineSettingsAreDataBitsParityAndStopBits) {
  struct Case {
    const char* text;
    bool ok;
    int databits, parity, stopbits;
  };
  // The parity column runs 0 to 4 for N, O, E, S and M. The last text is split in two because
  // "\xCE1" would be read as one long hex escape. Its middle byte is 0xCE, which is 'N' (0x4E)
  // with the top bit set, so a parser that dropped that bit would wrongly see 8N1.
  const Case cases[] = {
      {"8N1", true, 8, 0, 1},
      {"7o1", true, 7, 1, 1},
      {"7E2", true, 7, 2, 2},
      {"5s1", true, 5, 3, 1},
      {"6M2", true, 6, 4, 2},
      {"9N1", false, 0, 0, 0},
      {"4N1", false, 0, 0, 0},
      {"8X1", false, 0, 0, 0},
      {"8N3", false, 0, 0, 0},
      {"8N", false, 0, 0, 0},
      {"8N12", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"8\xCE"
       "1",
       false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No good line yields 0 data bits, parity -1 or 0 stop bits, so a parser that reported success
    // without filling in all three would be caught below.
    int d = 0, p = -1, s = 0;
    EXPECT_EQ(parseline(c.text, d, p, s), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(d, c.databits) << c.text;
    EXPECT_EQ(p, c.parity) << c.text;
    EXPECT_EQ(s, c.stopbits) << c.text;
  }
}

}  // namespace
}  // namespace quolan

namespace quolan {
namespace {

// `quolan /dev/ttyLAB0` once opened the transfer's screen and said "Try it
// again"; `quolan -b 115200 ttyLAB0` started a send.
TEST(CommandLine, ADeviceWordStartsTheDisplayOnItWithOptionsOnEitherSide) {
  struct Case {
    std::vector<std::string> args;
    std::string port;
    uint32_t baud;
    bool text;
  };
  // ttyLAB0 and ttyBENCH0 gain /dev/ in front. A word with a slash in it is kept as typed, and
  // "pty-a/../pty-b" is not shortened to pty-b. Baud 0 means that no rate was given. Options after
  // the device word still count, unlike those after T or R.
  const Case cases[] = {
      {{"/dev/ttyLAB0"}, "/dev/ttyLAB0", 0, false},
      {{"/dev/ttyLAB0", "-b", "115200"}, "/dev/ttyLAB0", 115200, false},
      {{"-b", "115200", "/dev/serial/by-id/usb-FTDI_x-if00-port0"},
       "/dev/serial/by-id/usb-FTDI_x-if00-port0",
       115200,
       false},
      {{"-x", "ttyLAB0", "--baud=9600"}, "/dev/ttyLAB0", 9600, true},
      {{"ttyBENCH0"}, "/dev/ttyBENCH0", 0, false},
      {{"loop", "-x"}, "loop", 0, true},
      {{"cable:lab"}, "cable:lab", 0, false},
      {{"rfc2217://host:2000", "-b", "57600"}, "rfc2217://host:2000", 57600, false},
      {{"pty-a/../pty-b"}, "pty-a/../pty-b", 0, false},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << p.error << " " << testing::PrintToString(c.args);
    EXPECT_EQ(p.line.mode, Mode::display) << testing::PrintToString(c.args);
    EXPECT_EQ(p.line.port, c.port) << testing::PrintToString(c.args);
    EXPECT_TRUE(p.line.deviceword) << testing::PrintToString(c.args);
    EXPECT_EQ(p.line.baud, c.baud) << testing::PrintToString(c.args);
    EXPECT_EQ(p.line.text, c.text) << testing::PrintToString(c.args);
    // The device word has moved into port, with deviceword set, so it must not stay in words too,
    // where the transfer's words are kept.
    EXPECT_TRUE(p.line.words.empty()) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, TheTransferKeepsItsFormBesideDeviceWords) {
  // ttyLAB0 alone is a device word, but with a second word behind it the leading t makes it a
  // transfer. /dev/ttyLAB0 with a second word does not start with T or R and is refused in the
  // next test.
  const std::vector<std::vector<std::string>> transfers = {
      {"T", "data.bin", "1"},
      {"R", "x"},
      {"R"},
      {"T"},  // which the transfer refuses with its own words
      {"t", "-data.bin", "2"},
      // Only the first letter counts, as ever.
      {"ttyLAB0", "data.bin"},
  };
  for (const auto& args : transfers) {
    const Parsed p = parse(args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.mode, Mode::transfer) << testing::PrintToString(args);
    EXPECT_EQ(p.line.words, args);
    EXPECT_FALSE(p.line.deviceword);
  }
}

TEST(CommandLine, AWordThatIsNoDeviceIsAUsageLineNamingBothForms) {
  struct Case {
    std::vector<std::string> args;
    std::string word;
  };
  // The word blamed is the one that does not fit. After one device word that is the second, even
  // in "loop -x loop", where the word would have been a device by itself. COM1 is refused as a
  // bare word, although -p takes COM2 as it stands.
  const Case cases[] = {
      {{"foo"}, "\"foo\""},
      {{"Xmit"}, "\"Xmit\""},
      {{"-b", "9600", "COM1"}, "\"COM1\""},
      {{"/dev/ttyLAB0", "extra"}, "\"extra\""},
      {{"loop", "-x", "loop"}, "\"loop\""},
      {{"\x1b[2J"}, "\"\\x1b[2J\""},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    ASSERT_FALSE(p.ok) << testing::PrintToString(c.args);
    // rfind() with position 0 can match only at the start, so this is a test for a prefix.
    // Together with the search below it pins the word and both forms, and leaves the rest of the
    // usage text free to change.
    EXPECT_EQ(p.error.rfind(c.word + " is no device; usage: quolan [OPTIONS] [DEVICE], or ", 0), 0u)
        << p.error;
    EXPECT_NE(p.error.find("T|R FILENAME [COM]"), std::string::npos) << p.error;
  }
  // Neither the option nor the word wins here. A repeated -b passes, but a port named in both ways
  // is refused.
  const Parsed twice = parse({"-p", "loop", "/dev/ttyLAB0"});
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.error.rfind("the port is given twice", 0), 0u) << twice.error;
}

TEST(CommandLine, TimestampsTakeAFormOrNoneAndBringTheTextReading) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    Stamps stamps;
  };
  // A form counts only when it is joined on, as in -Tdelta or --timestamps=start. The forms are
  // matched in small letters, so ISO is refused, while --escape and --enter take capitals too.
  // "--timestamps=" has an empty form, which is not the same as no form and is refused.
  const Case cases[] = {
      {{}, true, Stamps::none},
      {{"-T"}, true, Stamps::time},
      {{"--timestamps"}, true, Stamps::time},
      {{"-Tdelta"}, true, Stamps::delta},
      {{"--timestamps=start"}, true, Stamps::start},
      {{"--timestamps=iso", "loop"}, true, Stamps::iso},
      {{"loop", "-Ttime"}, true, Stamps::time},
      {{"-xT"}, true, Stamps::time},
      {{"-Tbogus"}, false, Stamps::none},
      {{"--timestamps="}, false, Stamps::none},
      {{"--timestamps=ISO"}, false, Stamps::none},
      // The form is no word of its own: this one is a device word that names nothing.
      {{"-T", "delta"}, false, Stamps::none},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.ok, c.ok) << testing::PrintToString(c.args) << " " << p.error;
    if (!c.ok) continue;
    EXPECT_EQ(p.line.timestamps, c.stamps) << testing::PrintToString(c.args);
    // This holds because no row gives -x without -T in some form. A row with -x alone would have
    // text on and no stamps, and would need a column of its own for text.
    EXPECT_EQ(p.line.text, c.stamps != Stamps::none) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(parse({"-Tbogus"}).error,
            "-T takes time, delta, start or iso (-Tdelta, --timestamps=delta), or nothing for "
            "time, not \"bogus\"");
  // A config file's value goes through the same word.
  Stamps form = Stamps::none;
  EXPECT_TRUE(parsetimestamps("delta", form));
  EXPECT_EQ(form, Stamps::delta);
  // The function itself refuses an empty form. A configuration file's "timestamps =" nevertheless
  // means time, so that case has to be settled outside this function.
  EXPECT_FALSE(parsetimestamps("", form));
}

TEST(CommandLine, TheLogFileAndTheHeadlessLogger) {
  struct Case {
    std::vector<std::string> args;
    std::string log;
    bool headless;
    Mode mode;
  };
  // After a device word -L is still an option, but after T it is the file to send, so log stays
  // empty. "-Llog" is the option with "log" joined on as its value.
  const Case cases[] = {
      {{"-L", "log.txt"}, "log.txt", false, Mode::display},
      {{"--log=board.log", "-p", "loop"}, "board.log", false, Mode::display},
      {{"/dev/ttyLAB0", "-L", "./-x"}, "./-x", false, Mode::display},
      {{"--headless", "-Llog"}, "log", true, Mode::display},
      {{"T", "-L", "1"}, "", false, Mode::transfer},  // -L the FILENAME
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.line.log, c.log) << testing::PrintToString(c.args);
    EXPECT_EQ(p.line.headless, c.headless) << testing::PrintToString(c.args);
    EXPECT_EQ(p.line.mode, c.mode) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(parse({"-L"}).error, "-L needs a file to log the received text in");
  EXPECT_EQ(parse({"--log", ""}).error, "-L takes a file to log the received text in, not \"\"");
  // An option word is no file, as for -t: --log --version would log into a
  // file called --version.
  EXPECT_EQ(parse({"/dev/ttyLAB0", "-L", "-x"}).error,
            "-L takes a file to log the received text in, not \"-x\" (a file named with a - "
            "first is given as ./-NAME)");
}

TEST(CommandLine, ListPortsIsStillTheLongOptionAlone) {
  EXPECT_EQ(parse({"--list-ports"}).line.mode, Mode::listports);
  // A rate beside --list-ports is accepted and does not turn the mode back to the display.
  EXPECT_EQ(parse({"--list-ports", "-b", "9600"}).line.mode, Mode::listports);
}

TEST(CommandLine, TheEscapeIsAControlLetterOrNone) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int escape;
  };
  // The value is the control code of the letter, its low five bits: 'a' (0x61) and 'A' (0x41) both
  // give 0x01, and 't' (0x74) gives 0x14, which is also what holds when nothing is given. 'h'
  // would be 0x08 and 'M' 0x0D, the codes of the two keys named beside them. "none" is kept as 0.
  const Case cases[] = {
      {{}, true, 0x14},
      {{"--escape", "a"}, true, 0x01},
      {{"--escape=A"}, true, 0x01},
      {{"--escape", "t"}, true, 0x14},
      {{"--escape", "none"}, true, 0},
      {{"--escape", "5"}, false, 0},
      {{"--escape", "h"}, false, 0},  // Backspace
      {{"--escape", "M"}, false, 0},  // Enter
      {{"--escape", "ab"}, false, 0},
      {{"--escape", ""}, false, 0},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.ok, c.ok) << testing::PrintToString(c.args);
    if (c.ok) {
      EXPECT_EQ(p.line.escape, c.escape) << testing::PrintToString(c.args);
    } else {
      EXPECT_EQ(p.error.rfind("--escape takes a letter", 0), 0u) << p.error;
    }
  }
  EXPECT_EQ(parse({"--escape"}).error.rfind("--escape needs a letter", 0), 0u);
}

TEST(CommandLine, EnterIsCrLfOrCrLfAndCrUnlessGiven) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    LineEnding enter;
  };
  // "\\r\\n" is four characters, a backslash and a letter twice, as a shell would pass them on. It
  // is refused because the value is one of three names and not an escape to be worked out. The
  // names are taken in capitals too.
  const Case cases[] = {
      {{}, true, LineEnding::cr},
      {{"--enter", "cr"}, true, LineEnding::cr},
      {{"--enter", "lf"}, true, LineEnding::lf},
      {{"--enter=CRLF"}, true, LineEnding::crlf},
      {{"--enter", "crlf", "-b", "115200"}, true, LineEnding::crlf},
      {{"--enter", "lfcr"}, false, LineEnding::cr},
      {{"--enter", "\\r\\n"}, false, LineEnding::cr},
      {{"--enter", ""}, false, LineEnding::cr},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.ok, c.ok) << testing::PrintToString(c.args);
    if (c.ok) {
      EXPECT_EQ(p.line.typing.enter, c.enter) << testing::PrintToString(c.args);
    } else {
      EXPECT_EQ(p.error.rfind("--enter takes what the Enter key sends: cr, lf or crlf, not ", 0),
                0u)
          << p.error;
    }
  }
  EXPECT_EQ(parse({"--enter"}).error, "--enter needs what the Enter key sends: cr, lf or crlf");
}

TEST(CommandLine, DelaysAreMillisecondsUpToAMinute) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int chardelay, linedelay;
  };
  // 60000 is the last value taken and 60001 the first refused. 0 may be given and reads the same
  // as no delay. The long row of nines does not fit in 64 bits and must be refused, not cut down.
  // "1.5" fails because whole milliseconds are asked for.
  const Case cases[] = {
      {{}, true, 0, 0},
      {{"--char-delay", "1"}, true, 1, 0},
      {{"--line-delay=50"}, true, 0, 50},
      {{"--char-delay", "2", "--line-delay", "60000"}, true, 2, 60000},
      {{"--char-delay", "0"}, true, 0, 0},
      {{"--line-delay", "60001"}, false, 0, 0},
      {{"--char-delay", "99999999999999999999"}, false, 0, 0},
      {{"--char-delay", "-1"}, false, 0, 0},
      {{"--char-delay", "1.5"}, false, 0, 0},
      {{"--line-delay", ""}, false, 0, 0},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    EXPECT_EQ(p.ok, c.ok) << testing::PrintToString(c.args);
    if (c.ok) {
      EXPECT_EQ(p.line.typing.chardelay, c.chardelay) << testing::PrintToString(c.args);
      EXPECT_EQ(p.line.typing.linedelay, c.linedelay) << testing::PrintToString(c.args);
    } else {
      // The text sought begins at "-delay", the end of both option names, so one check serves the
      // rows of either option.
      EXPECT_NE(p.error.find("-delay takes a pause in milliseconds, 0 to 60000, not "),
                std::string::npos)
          << p.error;
    }
  }
  EXPECT_EQ(parse({"--line-delay"}).error,
            "--line-delay needs a pause in milliseconds, 0 to 60000");
}

}  // namespace
}  // namespace quolan
