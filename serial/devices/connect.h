// Reaching the server of a network serial port within a time: a TCP
// connection over every address of its name.
#pragma once

#include <cstdint>
#include <string>

namespace quolan {

// A connected, non-blocking TCP socket to host:port within `ms`, over every
// address of the name; -1 with the reason in words.
int connectbounded(const std::string& host, const std::string& port, int ms, std::string& reason);

// The server as the user wrote it: a v6 address within its brackets.
std::string servername(const std::string& host, const std::string& port);

// The monotonic clock in milliseconds, for the bounded waits.
int64_t monotonicms();
// A time in words for a reason: "2 s", "1.5 s".
std::string secondstext(int ms);

}  // namespace quolan
