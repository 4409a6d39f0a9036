// The configuration file: [default] and the profiles under the command
// line and over QUOLAN.DEF, the one line that names the file, the line and
// what is wrong, where the file is looked for, and a profile named as the
// first word.
#include "app/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/displaytest.h"
#include "support/argv.h"
#include "support/fixture.h"

namespace quolan {
namespace {

// Unlike the plain command line tests, this hands over the profile names from the file, without
// which "lab" as the first word would be no device and be refused. It only notes which profile was
// asked for; the profile's values come in with applyconfig().
bool parsewords(std::vector<std::string> words, const Config& config, CommandLine& line,
                std::string& error) {
  test::Argv args(std::move(words));
  return parsecommandline(args.argc(), args.argv(), line, error, config.names);
}

// The file's text read, then the command line laid over it.
CommandLine settled(const std::string& text, const std::vector<std::string>& args) {
  // The order matters: the file is parsed first because its names decide what the first word
  // means, and applyconfig() comes last because it must know which options were given in order to
  // leave them alone. The checks are EXPECTs since gtest's ASSERTs work only in functions that
  // return nothing. "config" is merely the name that messages would show.
  Config config;
  std::string error;
  EXPECT_TRUE(parseconfig("config", text, config, error)) << error;
  CommandLine line;
  EXPECT_TRUE(parsewords(args, config, line, error)) << error;
  EXPECT_TRUE(applyconfig(config, line, error)) << error;
  return line;
}

// QUOLAN.DEF's ten bytes: COM1, the rate, data bits, stop bits, parity.
std::string quolandef(int baud, int databits, int stopbits, int parity) {
  // The rate is stored in two bytes, low byte first: 9600 is 0x2580, so 0x80 and then 0x25. Rates
  // above 65535 do not fit. The braces build the string byte by byte, so its zero bytes count
  // towards the length and do not end it. The arguments have stop bits before parity, as the bytes
  // do, while the rows below list parity first.
  return {
      0, 0, char(baud & 0xFF), char(baud >> 8), char(databits), 0, char(stopbits), 0, char(parity),
      0};
}

// One row: what each layer says, and what must come out once they are laid over one another. The
// columns after args are the expected results.
struct Layers {
  const char* what;
  std::string quolandef;  // "" no file
  std::string config;
  std::vector<std::string> args;
  // What the display starts with.
  long baud;
  int databits, parity, stopbits;
  bool text;
  int escape;
  // What the command line and the file settle on, "" where neither names a port.
  std::string port;
};
// gtest finds this by the type of its argument, so it has to stay in the namespace of Layers. With
// it a failed row is shown by its sentence and not by a dump of the struct.
void PrintTo(const Layers& c, std::ostream* os) { *os << c.what; }

// kLab and kDef9600 have to stand above the tables that are built from them, because objects at
// this level are initialised in the order they are written.
const std::string kLab = "[lab]\n";
// These values all differ from the built-in 1200, 8, 0 and 1, so a result shows which of the two
// layers it came from.
const std::string kDef9600 = quolandef(9600, 7, 2, 2);

// Take "the command line over the profile": -b 115200 beats the profile's 57600, which beats 19200
// from [default] and 9600 from QUOLAN.DEF. No option sets the line, so the profile's 8E1 replaces
// 7, 2, 2 with 8, 2, 1, its three parts together. In the row with --escape T the option gives
// 0x14, the same as the built-in value, yet it must beat the file's b. Comparing with the built-in
// value could not tell that it was given, so that has to be recorded.
const Layers kLayers[] = {
    {"the built-in defaults", "", "", {}, 1200, 8, 0, 1, false, 0x14, ""},
    {"QUOLAN.DEF over them", kDef9600, "", {}, 9600, 7, 2, 2, false, 0x14, ""},
    {"[default] over QUOLAN.DEF, key by key",
     kDef9600,
     "[default]\nbaud = 19200\n",
     {},
     19200,
     7,
     2,
     2,
     false,
     0x14,
     ""},
    {"a profile not named gives nothing",
     kDef9600,
     "[default]\nbaud = 19200\n" + kLab + "baud = 57600\nline = 8N1\n",
     {},
     19200,
     7,
     2,
     2,
     false,
     0x14,
     ""},
    {"the profile over [default]",
     kDef9600,
     "[default]\nbaud = 19200\ndevice = loop\n" + kLab + "baud = 57600\ndevice = cable:lab\n",
     {"lab"},
     57600,
     7,
     2,
     2,
     false,
     0x14,
     "cable:lab"},
    {"[default] where the profile has no such key",
     kDef9600,
     "[default]\nline = 8O1\ntext = yes\n" + kLab + "baud = 57600\n",
     {"-P", "lab"},
     57600,
     8,
     1,
     1,
     true,
     0x14,
     ""},
    {"the command line over the profile",
     kDef9600,
     "[default]\nbaud = 19200\n" + kLab + "baud = 57600\ndevice = loop\nline = 8E1\n",
     {"lab", "-b", "115200", "-p", "cable:x"},
     115200,
     8,
     2,
     1,
     false,
     0x14,
     "cable:x"},
    {"a device word over the profile's device",
     "",
     kLab + "device = loop\nbaud = 57600\n",
     {"-P", "lab", "cable:x"},
     57600,
     8,
     0,
     1,
     false,
     0x14,
     "cable:x"},
    {"a switch the profile turns off",
     "",
     "[default]\ntext = yes\n" + kLab + "text = no\n",
     {"lab"},
     1200,
     8,
     0,
     1,
     false,
     0x14,
     ""},
    {"a switch the command line turns on",
     "",
     "[default]\ntext = no\n",
     {"-x"},
     1200,
     8,
     0,
     1,
     true,
     0x14,
     ""},
    {"an option given as its built-in value still wins",
     "",
     "[default]\nescape = a\n" + kLab + "escape = b\n",
     {"lab", "--escape", "T"},
     1200,
     8,
     0,
     1,
     false,
     0x14,
     ""},
    {"the profile's escape",
     "",
     "[default]\nescape = a\n" + kLab + "escape = none\n",
     {"lab"},
     1200,
     8,
     0,
     1,
     false,
     0,
     ""},
    {"a key given twice: the later",
     "",
     "[default]\nbaud = 19200\nbaud = 38400\n",
     {},
     38400,
     8,
     0,
     1,
     false,
     0x14,
     ""},
};

// Runs each row in a temporary directory, because QUOLAN.DEF belongs to the current directory: a
// row without one must not find a file left by another test, and a row with one must not leave it
// among the sources.
class Precedence : public test::DisplayTest, public ::testing::WithParamInterface<Layers> {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    intempdir();
  }
  void TearDown() override {
    // What givedisplaysettings() hands over outlasts the test, so a blank command line is handed
    // over to keep this row's settings out of the next test.
    givedisplaysettings(CommandLine{});
    DisplayTest::TearDown();
  }
};

TEST_P(Precedence, LaterWins) {
  const Layers& c = GetParam();
  SCOPED_TRACE(c.what);
  if (!c.quolandef.empty()) test::writefile("QUOLAN.DEF", c.quolandef);
  const CommandLine line = settled(c.config, c.args);
  // Port, text and escape are checked on the command line itself, since the ten bytes of
  // QUOLAN.DEF hold none of those names or switches. The rate and the line are checked later in
  // app, where the QUOLAN.DEF layer has joined in.
  EXPECT_EQ(line.port, c.port);
  EXPECT_EQ(line.text, c.text);
  EXPECT_EQ(line.escape, c.escape);
  givedisplaysettings(line);
  sermapscripted(0);
  // The key is queued before the display starts, because commdisplay() has the thread to itself
  // until it returns, and the checks below need it to return.
  term_.key(keys::f10, 50 * test::kMs);
  commdisplay();
  EXPECT_EQ(app.baud, c.baud);
  EXPECT_EQ(app.databits, c.databits);
  EXPECT_EQ(app.parity, c.parity);
  EXPECT_EQ(app.stopbits, c.stopbits);
  // This is the index of the scripted port mapped above, not the port named in the row, which was
  // compared on the command line.
  EXPECT_EQ(app.port, 0);
}

// The rows are named by number because their sentences have spaces and signs that a gtest name may
// not contain. Row 4, for one, is "the profile over [default]". A row put in the middle renumbers
// those after it, so the sentence in the trace is the surer guide.
INSTANTIATE_TEST_SUITE_P(Layers, Precedence, ::testing::ValuesIn(kLayers),
                         [](const auto& info) { return std::to_string(info.index); });

// The timestamps and the log: keys as -T and -L, in the same order of
// precedence; the timestamps bring the text reading with them, and reach
// the display; a transfer leaves the file's log alone.
struct StampsAndLog {
  const char* what;
  std::string config;
  std::vector<std::string> args;
  Stamps stamps;
  bool text;
  std::string log;
};
void PrintTo(const StampsAndLog& c, std::ostream* os) { *os << c.what; }

// "[default]'s timestamps over a profile's text = no" shows that stamps and text are not settled
// key by key alone. The profile's no would turn a plain "text = yes" off, but here the stamps from
// [default] still stand and need the text reading, so text ends up on. That can be decided only
// once both sections and the command line have been laid together.
const StampsAndLog kStampsAndLog[] = {
    {"[default]'s form, and the text reading",
     "[default]\ntimestamps = delta\n",
     {},
     Stamps::delta,
     true,
     ""},
    {"no form is time, as -T alone", "[default]\ntimestamps =\n", {}, Stamps::time, true, ""},
    {"the profile over [default]",
     "[default]\ntimestamps = delta\nlog = all.log\n" + kLab + "timestamps = iso\nlog = lab.log\n",
     {"lab"},
     Stamps::iso,
     true,
     "lab.log"},
    {"[default] where the profile has no such key",
     "[default]\ntimestamps = start\nlog = all.log\n" + kLab + "baud = 9600\n",
     {"lab"},
     Stamps::start,
     true,
     "all.log"},
    {"the command line over the profile",
     kLab + "timestamps = iso\nlog = lab.log\n",
     {"lab", "-Tdelta", "-L", "mine.log"},
     Stamps::delta,
     true,
     "mine.log"},
    {"-T over a text = no", "[default]\ntext = no\n", {"-T"}, Stamps::time, true, ""},
    {"[default]'s timestamps over a profile's text = no",
     "[default]\ntimestamps = time\n" + kLab + "text = no\n",
     {"lab"},
     Stamps::time,
     true,
     ""},
    {"a transfer leaves the file's log alone",
     "[default]\nlog = all.log\n",
     {"T", "data.bin"},
     Stamps::none,
     false,
     ""},
};

// No temporary directory is needed: the rows do not start the display, and the log is compared as
// a name without being opened.
class TimestampsAndLog : public test::DisplayTest,
                         public ::testing::WithParamInterface<StampsAndLog> {
 protected:
  void TearDown() override {
    givedisplaysettings(CommandLine{});
    DisplayTest::TearDown();
  }
};

TEST_P(TimestampsAndLog, AreKeysAsTheirOptions) {
  const StampsAndLog& c = GetParam();
  SCOPED_TRACE(c.what);
  const CommandLine line = settled(c.config, c.args);
  EXPECT_EQ(line.timestamps, c.stamps);
  EXPECT_EQ(line.text, c.text);
  EXPECT_EQ(line.log, c.log);
  // Reads the settings back from the display's side, which shows that they were passed on and not
  // just parsed, without running the display.
  givedisplaysettings(line);
  EXPECT_EQ(viewoptions().stamps, c.stamps);
  EXPECT_EQ(viewoptions().text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Keys, TimestampsAndLog, ::testing::ValuesIn(kStampsAndLog),
                         [](const auto& info) { return std::to_string(info.index); });

// The Enter key's ending and the pauses, from the file as from their options.
TEST(Config, EnterAndThePausesAreKeysAsTheirOptions) {
  struct Case {
    const char* what;
    std::string config;
    std::vector<std::string> args;
    LineEnding enter;
    int chardelay, linedelay;
  };
  // In the third row the profile replaces enter and char-delay, and the pause after a line stays 0
  // because neither section sets it. In the last row --enter cr and --line-delay 0 are the
  // built-in values, yet they beat the file's lf and 9 because they were given; char-delay was
  // not, so the profile's 2 stays.
  const Case cases[] = {
      {"none given", "", {}, LineEnding::cr, 0, 0},
      {"[default]",
       "[default]\nenter = crlf\nchar-delay = 5\nline-delay = 100\n",
       {},
       LineEnding::crlf,
       5,
       100},
      {"the profile over [default]",
       "[default]\nenter = crlf\nchar-delay = 5\n" + kLab + "enter = lf\nchar-delay = 2\n",
       {"lab"},
       LineEnding::lf,
       2,
       0},
      {"the command line over the profile",
       kLab + "enter = lf\nchar-delay = 2\nline-delay = 9\n",
       {"lab", "--enter", "cr", "--line-delay", "0"},
       LineEnding::cr,
       2,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = settled(c.config, c.args);
    EXPECT_EQ(line.typing.enter, c.enter);
    EXPECT_EQ(line.typing.chardelay, c.chardelay);
    EXPECT_EQ(line.typing.linedelay, c.linedelay);
    givedisplaysettings(line);
    EXPECT_EQ(typingoptions().enter, c.enter);
    EXPECT_EQ(typingoptions().chardelay, c.chardelay);
    EXPECT_EQ(typingoptions().linedelay, c.linedelay);
  }
  // There is no fixture here to put the display's settings back, so the test does it itself. An
  // ASSERT inside the loop could leave before this line and pass the last row's settings on to
  // other tests.
  givedisplaysettings(CommandLine{});
}

// The transfer's COM word is the command line's port: [default]'s device
// gives way to it as to -p.
TEST(Config, ATransfersComWordIsThePortGiven) {
  const std::string file = "[default]\ndevice = loop\nbaud = 9600\n";
  // The COM word 2 is kept as a number and not as a port name, so port stays empty: that shows
  // that "loop" was held back. The next line shows that only the device gives way, as the file's
  // rate still applies. With the COM word left out, "loop" comes through.
  EXPECT_EQ(settled(file, {"T", "data.bin", "2"}).port, "");
  EXPECT_EQ(settled(file, {"T", "data.bin", "2"}).baud, 9600u);
  EXPECT_EQ(settled(file, {"T", "data.bin"}).port, "loop");
  // A device key goes through the same reading as -p, so ttyLAB3 gains /dev/ here too.
  EXPECT_EQ(settled("[default]\ndevice = ttyLAB3\n", {}).port, "/dev/ttyLAB3");
}

TEST(Config, ABadLineIsOneLineWithTheFileTheLineAndWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"[default]\nbaud = 9600\nspeed = 5\n",
       "cfg:3: unknown key \"speed\" (the keys: device baud line text hide-sent timestamps log "
       "trace escape enter char-delay line-delay)"},
      {"# a comment\n\n[lab]\nbaud = fast\n",
       "cfg:4: baud takes a line rate from 50 to 4000000 baud, not \"fast\""},
      {"[lab]\nline = 9N1\n",
       "cfg:2: line takes a line as in 8N1: data bits 5 to 8, parity N O E S or M, stop bits 1 "
       "or 2, not \"9N1\""},
      {"[lab]\ntext = maybe\n", "cfg:2: text takes yes or no, not \"maybe\""},
      {"[lab]\nescape = m\n",
       "cfg:2: escape takes a letter, the prefix key being Ctrl and that letter (T for Ctrl-T), "
       "or none, not \"m\""},
      {"[lab]\ndevice =\n",
       "cfg:2: device takes a port (a device path, loop, cable:NAME, rfc2217://HOST:PORT or "
       "usb:SERIAL), not \"\""},
      {"[lab]\ntrace = \n", "cfg:2: trace takes a file to trace the line in, not \"\""},
      {"[lab]\ntimestamps = often\n",
       "cfg:2: timestamps takes time, delta, start or iso (-Tdelta, --timestamps=delta), or "
       "nothing for time, not \"often\""},
      {"[lab]\nlog = -x\n", "cfg:2: log takes a file to log the received text in, not \"-x\""},
      {"[lab]\nlog =\n", "cfg:2: log takes a file to log the received text in, not \"\""},
      {"[lab]\nenter = cr-lf\n",
       "cfg:2: enter takes what the Enter key sends: cr, lf or crlf, not \"cr-lf\""},
      {"[lab]\nchar-delay = 60001\n",
       "cfg:2: char-delay takes a pause in milliseconds, 0 to 60000, not \"60001\""},
      {"[lab]\nline-delay = -1\n",
       "cfg:2: line-delay takes a pause in milliseconds, 0 to 60000, not \"-1\""},
      {"baud = 9600\n[lab]\n",
       "cfg:1: \"baud\" stands before any section: put it under [default] or [NAME]"},
      {"[lab]\nbaud 9600\n", "cfg:2: neither KEY = VALUE nor [NAME]: \"baud 9600\""},
      {"[lab]\r\nbaud 9600\r\n", "cfg:2: neither KEY = VALUE nor [NAME]: \"baud 9600\""},
      {"\n\n[lab\nbaud = 9600\n", "cfg:3: a section's name ends with ]: \"[lab\""},
      {"[my lab]\nbaud = 9600\n",
       "cfg:2: a profile's name is one word of letters, digits, '-', '_' and '.' (not T or R, at "
       "most 40 characters), not \"my lab\""},
      {"[T]\nbaud = 9600\n",
       "cfg:2: a profile's name is one word of letters, digits, '-', '_' and '.' (not T or R, at "
       "most 40 characters), not \"T\""},
      {"[-x]\nbaud = 9600\n",
       "cfg:2: a profile's name is one word of letters, digits, '-', '_' and '.' (not T or R, at "
       "most 40 characters), not \"-x\""},
      {"[lab]\nbaud = 96\x1b[2J\n", "cfg:2: a control character (0x1b) in the line"},
      {std::string("[lab]\nbaud = 9600\0\n", 19), "cfg:2: a control character (0x00) in the line"},
      {"[lab]\ndevice = /dev/" + std::string(300, 'x') + "\n",
       "cfg:2: a line longer than 198 characters"},
      // The first fault is the one told, a syntax error or a bad key.
      {"[lab]\nspeed = 1\nbaud 9600\n",
       "cfg:2: unknown key \"speed\" (the keys: device baud line text hide-sent timestamps log "
       "trace escape enter char-delay line-delay)"},
      {"[lab]\nbaud 9600\nspeed = 1\n", "cfg:2: neither KEY = VALUE nor [NAME]: \"baud 9600\""},
      // An indented line is a line of its own, not more of the value above.
      {"[lab]\ndevice = loop\n  speed = 1\n",
       "cfg:3: unknown key \"speed\" (the keys: device baud line text hide-sent timestamps log "
       "trace escape enter char-delay line-delay)"},
  };
  for (const Case& c : cases) {
    // Both are made anew for each row, so neither sections nor a message from the row before can
    // make this one pass.
    Config config;
    std::string error;
    EXPECT_FALSE(parseconfig("cfg", c.text, config, error)) << testing::PrintToString(c.text);
    EXPECT_EQ(error, c.error) << testing::PrintToString(c.text);
  }
}

TEST(Config, WhatAFileMayHold) {
  Config config;
  std::string error;
  // One text for the looser forms: a UTF-8 byte order mark, comments with a semicolon on a line of
  // their own and behind a value, an indented key, a colon in place of the equals sign, and ON and
  // 1 for yes. [lab-2.uno] comes twice, and its second part adds to the first.
  const std::string text =
      "\xEF\xBB\xBF; the board on the bench\n"
      "[default]\n"
      "  baud = 115200   ; fast\n"
      "[lab-2.uno]\n"
      "device: /dev/ttyBENCH0\n"
      "hide-sent = ON\n"
      "[scope_1]\n"
      "line = 7e1\n"
      "[lab-2.uno]\n"
      "text = 1\n";
  ASSERT_TRUE(parseconfig("cfg", text, config, error)) << error;
  // A section that comes twice is listed once, at its first place, and [default] is not a profile.
  // The value below is kept as text, without the spaces and the comment behind it, along with its
  // line number so that a later complaint can name the line.
  EXPECT_EQ(config.names, (std::vector<std::string>{"lab-2.uno", "scope_1"}));
  EXPECT_EQ(config.defaults.at("baud").value, "115200");
  EXPECT_EQ(config.defaults.at("baud").line, 3);
  const CommandLine line = settled(text, {"lab-2.uno"});
  EXPECT_EQ(line.port, "/dev/ttyBENCH0");
  EXPECT_TRUE(line.hidesent);
  EXPECT_TRUE(line.text);
  EXPECT_EQ(line.baud, 115200u);
}

// The example the package installs reads as it says.
TEST(Config, TheInstalledExampleReads) {
  Config config;
  std::string error;
  // QUOLAN_CONFIG_EXAMPLE is the path of the example. It is read here as the program would read a
  // file, and below as text with the profile bench chosen, so a change to the example's names or
  // to its bench section has to be made here as well.
  ASSERT_TRUE(readconfig(QUOLAN_CONFIG_EXAMPLE, config, error)) << error;
  EXPECT_EQ(config.names, (std::vector<std::string>{"bench", "uno", "scope"}));
  const CommandLine line = settled(test::readfile(QUOLAN_CONFIG_EXAMPLE), {"bench"});
  EXPECT_EQ(line.port, "usb:A50285BI");
  EXPECT_EQ(line.baud, 115200u);
  EXPECT_TRUE(line.text);
  EXPECT_EQ(line.timestamps, Stamps::delta);
  EXPECT_EQ(line.log, "bench.log");
}

TEST(Config, AProfileNameIsTheFirstWordBeforeTheDeviceWordRules) {
  Config config;
  std::string error;
  ASSERT_TRUE(parseconfig("cfg", "[loop]\nbaud = 9600\n[lab]\nbaud = 9600\n", config, error));
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string profile, port;
    Mode mode;
  };
  // "loop" is a profile here, so after -P lab it would be a second one and the line is refused,
  // while /dev/ttyLAB0 is a device and is taken. Two -P are refused too. After T, "lab" is the
  // FILENAME and no profile is chosen. The port stays empty for a profile alone, because the
  // parser only notes the name and the file's values are not yet laid in.
  const Case cases[] = {
      {{"lab"}, true, "lab", "", Mode::display},
      {{"lab", "-b", "115200"}, true, "lab", "", Mode::display},
      {{"-x", "lab"}, true, "lab", "", Mode::display},
      {{"loop"}, true, "loop", "", Mode::display},  // the profile, not the loop plug
      {{"-P", "lab", "loop"}, false, "", "", Mode::display},
      {{"-P", "lab", "/dev/ttyLAB0"}, true, "lab", "/dev/ttyLAB0", Mode::display},
      {{"--profile=lab", "-p", "cable:x"}, true, "lab", "cable:x", Mode::display},
      {{"lab", "extra"}, false, "", "", Mode::display},
      {{"-P", "a", "-P", "b"}, false, "", "", Mode::display},
      {{"other"}, false, "", "", Mode::display},
      {{"T", "lab"}, true, "", "", Mode::transfer},
  };
  for (const Case& c : cases) {
    CommandLine line;
    EXPECT_EQ(parsewords(c.args, config, line, error), c.ok) << testing::PrintToString(c.args);
    // A refused row ends here, so its empty profile and port are only fillers and say nothing of
    // what the parser leaves behind.
    if (!c.ok) continue;
    EXPECT_EQ(line.profile, c.profile) << testing::PrintToString(c.args);
    EXPECT_EQ(line.port, c.port) << testing::PrintToString(c.args);
    EXPECT_EQ(line.mode, c.mode) << testing::PrintToString(c.args);
  }
}

TEST(Config, AProfileNotInTheFileIsOneLine) {
  struct Case {
    Config config;
    std::string error;
  };
  // These are the three ways a profile can be absent: no path could be worked out, there is a path
  // but no file at it, and the file was read but has no such section. path and found together tell
  // them apart.
  Config none, missing, there;
  missing.path = "/home/u/.config/quolan/config";
  there.path = missing.path;
  there.found = true;
  const Case cases[] = {
      {none, "-P \"lab\": no profile: neither XDG_CONFIG_HOME nor HOME says where the file is"},
      {missing, "-P \"lab\": no profile: there is no /home/u/.config/quolan/config"},
      {there, "-P \"lab\": no such profile in /home/u/.config/quolan/config"},
  };
  for (const Case& c : cases) {
    CommandLine line;
    // The name is set by hand as -P would leave it. The parser does not check such a name against
    // the file, so it falls to applyconfig() to refuse it.
    line.profile = "lab";
    std::string error;
    EXPECT_FALSE(applyconfig(c.config, line, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(Config, TheFileIsInXdgConfigHomeElseUnderHome) {
  struct Case {
    const char *xdg, *home;
    std::string path;
  };
  // An XDG_CONFIG_HOME that is empty or relative counts as not set, and HOME is used with .config
  // added. An empty HOME counts as unset too, and with neither the path is "", which the profile
  // errors and readconfig() take to mean that there is no place for a file.
  const Case cases[] = {
      {"/x/conf", "/home/u", "/x/conf/quolan/config"},
      {"relative", "/home/u", "/home/u/.config/quolan/config"},
      {"", "/home/u", "/home/u/.config/quolan/config"},
      {nullptr, "/home/u", "/home/u/.config/quolan/config"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const Case& c : cases) {
    // configpath() asks for its variables through the function it is given, so the test can play
    // any environment without changing that of the process, which other tests share.
    const std::string path = configpath([&](const char* name) -> const char* {
      return std::string(name) == "XDG_CONFIG_HOME" ? c.xdg
             : std::string(name) == "HOME"          ? c.home
                                                    : nullptr;
    });
    EXPECT_EQ(path, c.path) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(Config, NoFileIsNoProfileAndAFileThatIsNoneIsAnError) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  Config config;
  std::string error;
  // The file is optional: one that is not there is a success, with found left false. The empty
  // path that configpath() gives when it has no directory to go by is a success as well, as the
  // last of these lines shows.
  EXPECT_TRUE(readconfig(root + "/quolan/config", config, error));
  EXPECT_FALSE(config.found);
  EXPECT_TRUE(config.names.empty());
  EXPECT_TRUE(readconfig("", config, error));

  std::filesystem::create_directories(root + "/dir");
  EXPECT_FALSE(readconfig(root + "/dir", config, error));
  EXPECT_EQ(error, root + "/dir: not a regular file");
  // A FIFO holds nothing up.
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a reader that
  // opened it plainly would hang in this call.
  EXPECT_FALSE(readconfig(root + "/fifo", config, error));
  EXPECT_EQ(error, root + "/fifo: not a regular file");
  // The file is one byte over 1 MiB, 1048577 bytes, and is a single line. That line is also far
  // over the 198 characters a line may have, so the message shows that the size is judged before
  // the text.
  test::writefile(root + "/big", std::string((1 << 20) + 1, '#'));
  EXPECT_FALSE(readconfig(root + "/big", config, error));
  EXPECT_EQ(error, root + "/big: larger than 1 MiB");
  test::writefile(root + "/config", "[lab]\nbaud = 9600\n");
  // The same config has been through the reads above, so this also shows that a good read after
  // refused ones sets found and lists just this file's profile.
  ASSERT_TRUE(readconfig(root + "/config", config, error)) << error;
  EXPECT_TRUE(config.found);
  EXPECT_EQ(config.names, std::vector<std::string>{"lab"});
}

}  // namespace
}  // namespace quolan
