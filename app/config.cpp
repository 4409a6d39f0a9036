/*
 * Reads the INI configuration file, checks it, and lays its settings under those of the command
 * line. readconfig loads the text and parseconfig passes it to the INI library, which calls reader
 * for each line and handler for each key; the two share a Reading that holds the position and the
 * first error. Values are stored as text once they have passed their option's parser. applyconfig
 * must come after parsecommandline, whose `given` list and profile name it needs, and before
 * givedisplaysettings, which hands the merged result to the display.
 */
#include "app/config.h"

#include <ini.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/openrules.h"
#include "display/display.h"
#include "screen/platform.h"
#include "serial/listports.h"

namespace quolan {

namespace {

// One row a key: its name in the file, the long option it stands for, and
// that option's own value parser, as the command line calls it.
struct Key {
  const char* name;
  // The name to look for in CommandLine::given. It differs from the key only for "device", whose
  // option is "port".
  const char* option;
  // A plain function pointer, so the lambdas in the table cannot capture anything. The value must
  // not be null: the timestamps row reads its first character.
  bool (*parse)(const char* value, CommandLine& out);
};

// The keys that a section may hold; any other name is an error. Options such as --headless or
// --profile have no row and can be given on the command line only.
constexpr Key kKeys[] = {
    {"device", "port", [](const char* v, CommandLine& o) { return parseport(v, o.port); }},
    {"baud", "baud", [](const char* v, CommandLine& o) { return parserate(v, o.baud); }},
    {"line", "line",
     [](const char* v, CommandLine& o) { return parseline(v, o.databits, o.parity, o.stopbits); }},
    {"text", "text", [](const char* v, CommandLine& o) { return parseswitch(v, o.text); }},
    {"hide-sent", "hide-sent",
     [](const char* v, CommandLine& o) { return parseswitch(v, o.hidesent); }},
    {"timestamps", "timestamps",
     [](const char* v, CommandLine& o) {
       // As -T: a form or nothing (time); applyconfig adds the text reading.
       return parsetimestamps(*v ? v : nullptr, o.timestamps);
     }},
    {"log", "log", [](const char* v, CommandLine& o) { return parsefile(v, o.log); }},
    {"trace", "trace", [](const char* v, CommandLine& o) { return parsefile(v, o.trace); }},
    {"escape", "escape", [](const char* v, CommandLine& o) { return parseescape(v, o.escape); }},
    {"enter", "enter", [](const char* v, CommandLine& o) { return parseenter(v, o.typing.enter); }},
    {"char-delay", "char-delay",
     [](const char* v, CommandLine& o) { return parsedelay(v, o.typing.chardelay); }},
    {"line-delay", "line-delay",
     [](const char* v, CommandLine& o) { return parsedelay(v, o.typing.linedelay); }},
};

// Compares exactly, so "Baud" is an unknown key.
const Key* findkey(const char* name) {
  for (const Key& k : kKeys)
    if (std::strcmp(k.name, name) == 0) return &k;
  return nullptr;
}

std::string keynames() {
  std::string s;
  for (const Key& k : kKeys) s += std::string(s.empty() ? "" : " ") + k.name;
  return s;
}

// The limit in bytes, 1 MiB; readfile still accepts a file of exactly this size.
constexpr size_t kMaxFile = 1 << 20;
// Longer names could be cut short by the reader's own limit unseen.
constexpr size_t kMaxName = 40;

// A profile's name is one word the command line can give: not an option,
// not the transfer's T or R.
bool profilename(const std::string& name) {
  if (name.empty() || name.size() > kMaxName || name[0] == '-') return false;
  // Only the single letters are barred: "r" is refused, "r2" is a valid name.
  if (name.size() == 1 && std::strchr("TtRr", name[0])) return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
      return false;
  return true;
}

// The library reads the text a line at a time through `reader`, which
// counts the lines and refuses what no settings file holds; `handler`
// takes each KEY = VALUE.
struct Reading {
  // The path, the text and the result are held by reference, so they must outlive the Reading.
  Reading(const std::string& p, const std::string& t, Config& o) : path(p), text(t), out(o) {}
  const std::string& path;
  const std::string& text;
  Config& out;
  // Offset of the first byte not yet handed to the library.
  size_t at = 0;
  // Number of the line handed out last, counted from 1; handler's errors use it because the
  // library deals with a line before it asks for the next.
  int line = 0;
  std::vector<std::string> lines;  // as read, for a line the library refuses
  std::string error;               // the first, with its line
  // Kept as a number so that parseconfig can compare it with the line the library reports.
  int errorline = 0;
};

// Only the first error is kept; later ones must not replace it.
void fail(Reading& r, const std::string& what) {
  if (!r.error.empty()) return;
  r.error = r.path + ":" + std::to_string(r.line) + ": " + what;
  r.errorline = r.line;
}

// Stands in for fgets: fills `str` with at most `num` bytes including the closing NUL, and returns
// nullptr at the end of the text. An error returns nullptr as well, which ends the reading early.
char* reader(char* str, int num, void* stream) {
  Reading& r = *static_cast<Reading*>(stream);
  if (!r.error.empty() || r.at >= r.text.size()) return nullptr;
  const size_t newline = r.text.find('\n', r.at);
  // The newline stays part of the line, as with fgets; a last line without one runs to the end of
  // the text.
  const size_t end = newline == std::string::npos ? r.text.size() : newline + 1;
  std::string line = r.text.substr(r.at, end - r.at);
  r.at = end;
  ++r.line;
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    // NUL is among the refused bytes; it would cut the line short once it is handled as a C
    // string. CR is let through for files with CRLF line ends.
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F) {
      char what[48];
      std::snprintf(what, sizeof what, "a control character (0x%02x) in the line", u);
      fail(r, what);
      return nullptr;
    }
  }
  // An indented line is a line of its own, never more of the key above.
  line.erase(0, line.find_first_not_of(" \t"));
  // Stored before the length test, so that line n is found at index n - 1.
  r.lines.push_back(line);
  if (line.size() + 1 > size_t(num)) {
    // The buffer also has to hold the newline and the NUL, hence the 2: a `num` of 200 leaves room
    // for 198 characters.
    fail(r, "a line longer than " + std::to_string(num - 2) + " characters");
    return nullptr;
  }
  std::memcpy(str, line.c_str(), line.size() + 1);
  return str;
}

// Returning 0 tells the library that this line failed, and it then reports the line's number from
// ini_parse_stream.
int handler(void* user, const char* section, const char* name, const char* value) {
  Reading& r = *static_cast<Reading*>(user);
  if (!r.error.empty()) return 0;
  const std::string where = section;
  if (where.empty()) {
    fail(r, quotedword(name) + " stands before any section: put it under [default] or [NAME]");
    return 0;
  }
  if (where != "default" && !profilename(where)) {
    fail(r,
         "a profile's name is one word of letters, digits, '-', '_' and '.' (not T or R, "
         "at most " +
             std::to_string(kMaxName) + " characters), not " + quotedword(section));
    return 0;
  }
  const Key* key = findkey(name);
  if (!key) {
    fail(r, "unknown key " + quotedword(name) + " (the keys: " + keynames() + ")");
    return 0;
  }
  // The value is parsed into a throwaway object just to check it. A mistake is thus reported with
  // its line even in a profile this run does not use, and applyconfig can parse the value again
  // without a test.
  CommandLine scratch;
  if (!key->parse(value, scratch)) {
    std::string takes = optiontakes(key->option);
    // optiontakes has no text for options that take no value; in the file those are the switches.
    if (takes.empty()) takes = "yes or no";
    fail(r, std::string(key->name) + " takes " + takes + ", not " + quotedword(value));
    return 0;
  }
  // A key that comes twice in one section keeps its later value and line.
  ConfigSection* into = &r.out.defaults;
  if (where != "default") {
    // Must run before the operator[] below, which creates the entry. A section that is opened
    // again later in the file is thus listed once, at its first place.
    if (!r.out.profiles.count(where)) r.out.names.push_back(where);
    into = &r.out.profiles[where];
  }
  (*into)[name] = {value, r.line};
  return 1;
}

// What is wrong with a line the library could not read.
std::string syntaxerror(const std::string& line) {
  // Only the start of the line is tested; reader has already removed any indentation before the
  // bracket.
  if (line.rfind('[', 0) == 0) return "a section's name ends with ]: " + quotedword(line.c_str());
  return "neither KEY = VALUE nor [NAME]: " + quotedword(line.c_str());
}

bool readfile(const std::string& path, std::string& text, bool& missing, std::string& error) {
  missing = false;
  const ReadFile file = openforreading(path.c_str());
  if (file.fd < 0) {
    // Both codes mean that there is no such file, which readconfig accepts. Other failures, such
    // as a lack of permission, remain errors.
    missing = file.error == ENOENT || file.error == ENOTDIR;
    error = path + ": " + (file.error ? std::strerror(file.error) : "not a regular file");
    return false;
  }
  const int fd = file.fd;
  bool ok = true;
  char buf[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      error = path + ": " + std::strerror(errno);
      ok = false;
    } else if (text.size() + size_t(n) > kMaxFile) {
      error = path + ": larger than " + std::to_string(kMaxFile >> 20) + " MiB";
      ok = false;
    } else {
      text.append(buf, size_t(n));
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string configpath(const std::function<const char*(const char*)>& getenv) {
  // A relative XDG_CONFIG_HOME is to be ignored.
  const char* xdg = getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls through to HOME: with HOME=/home/u the result is
  // /home/u/.config/quolan/config.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/quolan/config";
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/quolan/config";
  return "";
}

bool parseconfig(const std::string& path, const std::string& text, Config& out,
                 std::string& error) {
  out = Config{};
  out.path = path;
  out.found = true;
  Reading r(path, text, out);
  // Gives 0 for success, the number of the first bad line, or a negative value when the library
  // itself fails.
  const int rc = ini_parse_stream(reader, &r, handler, &r);
  if (rc > 0 && (r.error.empty() || rc < r.errorline)) {
    const std::string line = size_t(rc) <= r.lines.size() ? r.lines[size_t(rc) - 1] : "";
    std::string shown = line;
    // For a line of nothing but line ends the search gives npos, and adding 1 makes that 0, so the
    // whole text is erased.
    shown.erase(shown.find_last_not_of("\r\n") + 1);
    error = path + ":" + std::to_string(rc) + ": " + syntaxerror(shown);
    return false;
  }
  // r.error needs its own test: when reader stops the reading, the library sees an ordinary end of
  // text and rc can be 0.
  if (!r.error.empty() || rc != 0) {
    error = r.error.empty() ? path + ": cannot be read" : r.error;
    return false;
  }
  return true;
}

bool readconfig(const std::string& path, Config& out, std::string& error) {
  out = Config{};
  out.path = path;
  // No path means an empty configuration, not an error.
  if (path.empty()) return true;
  std::string text;
  bool missing = false;
  // A missing file returns true and leaves `found` false; the text readfile put in `error` then
  // has no meaning.
  if (!readfile(path, text, missing, error)) return missing;
  return parseconfig(path, text, out, error);
}

bool applyconfig(const Config& config, CommandLine& line, std::string& error) {
  const ConfigSection* profile = nullptr;
  if (!line.profile.empty()) {
    const auto it = config.profiles.find(line.profile);
    if (it == config.profiles.end()) {
      error = "-P " + quotedword(line.profile.c_str()) + ": ";
      if (config.path.empty())
        error += "no profile: neither XDG_CONFIG_HOME nor HOME says where the file is";
      else if (!config.found)
        error += "no profile: there is no " + config.path;
      else
        error += "no such profile in " + config.path;
      return false;
    }
    profile = &it->second;
  }
  const auto given = [&line](const char* option) {
    return std::find(line.given.begin(), line.given.end(), option) != line.given.end();
  };
  // Each key takes the first value found, from the profile and then from [default]. With baud 9600
  // in [default] and 115200 in the profile the result is 115200, but -b 300 on the command line
  // skips the key altogether.
  for (const Key& k : kKeys) {
    if (given(k.option)) continue;
    const ConfigSection* from[] = {profile, &config.defaults};
    for (const ConfigSection* s : from) {
      // Null when no profile was named; then only [default] is searched.
      if (!s) continue;
      const auto v = s->find(k.name);
      if (v == s->end()) continue;
      // Checked as it was read.
      k.parse(v->second.value.c_str(), line);
      break;
    }
  }
  // Timestamps are the text reading's, whoever said text = no.
  if (line.timestamps != Stamps::none) line.text = true;
  // The log is the display's: a transfer leaves the file's log alone (one
  // the command line names is refused).
  if (line.mode == Mode::transfer && !given("log")) line.log.clear();
  return true;
}

// Call this once the file has been applied. Values that mean "not given", such as a baud of 0 or a
// parity of -1, are passed on unchanged.
void givedisplaysettings(const CommandLine& line) {
  GivenLine given;
  given.baud = int32_t(line.baud);
  given.databits = int16_t(line.databits);
  given.parity = int16_t(line.parity);
  given.stopbits = int16_t(line.stopbits);
  given.com1 = !line.port.empty();
  givelinesettings(given);
  ViewOptions view;
  view.text = line.text;
  view.hidesent = line.hidesent;
  view.stamps = line.timestamps;
  giveviewoptions(view);
  givetypingoptions(line.typing);
  setprefixkey(line.escape);
}

void listprofiles(FILE* out, const Config& config) {
  if (config.names.empty()) return;
  std::fprintf(out, "Profiles in %s:\n", shownname(config.path).c_str());
  for (const std::string& name : config.names) {
    // Starts with an empty `given` list, so the device shown comes from the file alone and not
    // from this run's options.
    CommandLine line;
    line.profile = name;
    std::string error;
    // The result can be ignored: handler adds a name to the list only together with its entry in
    // `profiles`.
    applyconfig(config, line, error);
    std::string device = line.port.empty() ? "no device: COM1 as above" : line.port;
    if (const std::string now = devicenow(line.port); !now.empty()) device += " (" + now + ")";
    std::fprintf(out, "  %-12s %s\n", name.c_str(), shownname(device).c_str());
  }
}

}  // namespace quolan
