// The user's configuration file, $XDG_CONFIG_HOME/quolan/config: INI
// sections, [default] for every run and one for each profile, whose keys
// are the long options' names with their values. Later wins: the built-in
// defaults, QUOLAN.DEF, [default], the profile, the command line. The
// program reads it and never writes it.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/cmdline.h"

namespace quolan {

// A key's value and the line that gave it.
struct ConfigValue {
  std::string value;
  int line = 0;
};
using ConfigSection = std::map<std::string, ConfigValue>;

struct Config {
  std::string path;        // where the file is looked for; "" where nothing says
  bool found = false;      // it was there and read
  ConfigSection defaults;  // [default]
  std::map<std::string, ConfigSection> profiles;  // by name
  std::vector<std::string> names;                 // the profiles in the file's order
};

// $XDG_CONFIG_HOME/quolan/config, else ~/.config/quolan/config; "" where
// neither variable gives an absolute directory.
std::string configpath(const std::function<const char*(const char*)>& getenv);

// Read the file at `path`: true with `out` filled (no file at all is an
// empty configuration), or false with one line in `error`, "FILE:LINE:
// what is wrong" (the caller exits 2 before the terminal is taken).
bool readconfig(const std::string& path, Config& out, std::string& error);
// The same for the file's text.
bool parseconfig(const std::string& path, const std::string& text, Config& out, std::string& error);

// Lay [default] and then the profile the command line names under it:
// each key whose option the command line did not give sets that option as
// the command line would have. False with one line in `error` where the
// profile is not in the file.
bool applyconfig(const Config& config, CommandLine& line, std::string& error);

// Hand the settings in force to the display: the line (over QUOLAN.DEF's),
// COM1 where a port is given, the view, the prefix key.
void givedisplaysettings(const CommandLine& line);

// The profiles and the device each stands for now, for --list-ports;
// nothing where the file has no profile.
void listprofiles(FILE* out, const Config& config);

}  // namespace quolan
