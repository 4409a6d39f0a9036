// Reading sysfs and /dev without opening any device: attributes, links and
// the paths they lead to.
#pragma once

#include <string>

namespace quolan {

// A small attribute file's text, whitespace trimmed at both ends; "" when
// it cannot be read.
std::string readattribute(const std::string& path);
// The whole file as it is (procfs tables).
std::string readsmall(const std::string& path);
std::string trim(const std::string& s);
// lstat succeeds: a dangling link exists.
bool exists(const std::string& path);
// The canonical path; "" when some part of it is missing.
std::string realpathof(const std::string& path);
std::string basename(const std::string& path);
// The text of a symbolic link; "" when it is none.
std::string linktarget(const std::string& path);

}  // namespace quolan
