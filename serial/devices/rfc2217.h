// The network serial port `rfc2217://HOST:PORT`: a TCP connection to a Telnet
// Com Port Control server (a terminal server, ser2net) that behaves like a
// local port. Only the host and port the user named are ever contacted.
#pragma once

#include <memory>
#include <string>

#include "serial/line/device.h"
#include "serial/portwords.h"

namespace quolan {

// How long each step may take, in milliseconds.
struct Rfc2217Timing {
  int connect = 5000;    // the TCP connection, over every address of the name
  int negotiate = 2000;  // the server's answer to the com port offer
  int answer = 1500;     // the answers to one set of line settings
  int closing = 1000;    // handing the last bytes over before letting go
};

bool isrfc2217spec(const std::string& spec);
// "rfc2217://HOST:PORT" (HOST may be [v6-address]) into its parts; false
// with the reason in words when it is not of that form.
bool parserfc2217(const std::string& spec, std::string& host, std::string& port,
                  std::string& reason);

// Connect, negotiate and hand back the port; nullptr with the reason.
std::unique_ptr<Device> openrfc2217device(const std::string& spec, std::string& reason,
                                          const Rfc2217Timing& timing = {});
// The same over a stream that is already connected (tests); the device owns fd.
std::unique_ptr<Device> rfc2217overstream(int fd, const std::string& name, std::string& reason,
                                          const Rfc2217Timing& timing = {});

}  // namespace quolan
