// A test program on the serial kit's operations alone, for the end-to-end
// tests and the benchmark of network ports. COM1 is whatever QUOLAN_COM1
// names.
//
//   rfc2217_tool open                       open at 9600 8N1, print the result
//   rfc2217_tool send FILE [BAUD]           send FILE (64 KiB a call), wait until
//                                           the line is idle
//   rfc2217_tool recv FILE COUNT [BAUD [SLOW]]
//                                           receive COUNT bytes into FILE; with
//                                           SLOW, take at most 1000 bytes every
//                                           SLOW ms, and hold the port for a
//                                           second half way (the count must not
//                                           move while held)
//   rfc2217_tool line BAUD PARITY STOP DATA apply a line, print the result, then
//                                           wait for a line on stdin and close
//   rfc2217_tool modem                      print CTS DSR CD RI until stdin closes
//
// Results go to stdout as one line each: "open 0", "sent 100000 1.23",
// "setline -7 <reason>".
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "serial/serial.h"

using quolan::clock;

namespace {

constexpr int kPort = 0;

double seconds() { return double(clock().now()) / 1e9; }

// Sleep until the kit has news or `ms` passed; never spins.
void waitnews(int ms) { clock().waituntil(clock().now() + int64_t(ms) * 1'000'000, true); }

int openport(long baud) {
  int r = asiopen(kPort, 3, 4000, 500, baud, 0, 1, 8, 1, 1);
  if (r != 0) std::printf("open %d %s\n", r, serreason());
  std::fflush(stdout);
  return r;
}

int sendfile(const char* path, long baud) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return 2;
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    data.insert(data.end(), chunk, chunk + got);
  std::fclose(f);
  if (openport(baud) != 0) return 1;
  double start = seconds();
  size_t at = 0;
  while (at < data.size()) {
    const int32_t n =
        serwriteblock(kPort, data.data() + at, int32_t(std::min<size_t>(data.size() - at, 65536)));
    if (n > 0) at += size_t(n);
    if (n <= 0 && at < data.size()) waitnews(50);
  }
  while (serbufstate(kPort, 5) == 0) waitnews(50);
  std::printf("sent %zu %.3f\n", data.size(), seconds() - start);
  std::fflush(stdout);
  serclose(kPort);
  return 0;
}

int recvfile(const char* path, long count, long baud, int slow) {
  if (openport(baud) != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  std::string got;
  double start = -1;
  double last = seconds();
  bool heldonce = false;
  int maxwaiting = 0;
  while (long(got.size()) < count) {
    maxwaiting = std::max<int>(maxwaiting, serrxcount(kPort));
    uint8_t buf[4000];
    const int32_t n = serreadblock(kPort, buf, slow ? 1000 : int32_t(sizeof buf));
    if (n > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
    if (!got.empty() && start < 0) start = seconds();
    if (long(got.size()) >= count) break;
    if (slow && !heldonce && long(got.size()) >= count / 2) {
      heldonce = true;
      serhold(kPort, 3);
      int before = serrxcount(kPort);
      ::usleep(1'000'000);
      int after = serrxcount(kPort);
      serresume(kPort, 3);
      std::printf("held %d %d\n", before, after);
      std::fflush(stdout);
    }
    if (!got.empty()) last = seconds();
    if (seconds() - last > 20) break;  // nothing for long: give up, keep what came
    if (slow)
      ::usleep(slow * 1000);
    else
      waitnews(50);
  }
  FILE* f = std::fopen(path, "wb");
  if (!f) return 2;
  std::fwrite(got.data(), 1, got.size(), f);
  std::fclose(f);
  std::printf("received %zu %.3f %d\n", got.size(), start < 0 ? 0.0 : seconds() - start,
              maxwaiting);
  std::fflush(stdout);
  serclose(kPort);
  return long(got.size()) == count ? 0 : 1;
}

void waitstdin() {
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
    if (std::memchr(buf, '\n', sizeof buf)) break;
  }
}

int setline(long baud, int parity, int stop, int data) {
  if (openport(9600) != 0) return 1;
  int r = sersetline(kPort, baud, parity, stop, data);
  std::printf("setline %d %s\n", r, r ? serreason() : "");
  std::fflush(stdout);
  waitstdin();
  serclose(kPort);
  return 0;
}

int modem() {
  if (openport(9600) != 0) return 1;
  std::string last;
  for (;;) {
    pollfd p{0, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) break;
    std::string now;
    for (int line = 5; line <= 8; ++line) now += char('0' + sermodem(kPort, 0, line));
    if (now != last) {
      std::printf("modem %s\n", now.c_str());
      std::fflush(stdout);
      last = now;
    }
    waitnews(100);
  }
  serclose(kPort);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "open") {
    int r = openport(9600);
    if (r == 0) {
      std::printf("open 0\n");
      serclose(kPort);
    }
    return r == 0 ? 0 : 1;
  }
  if (cmd == "send" && argc >= 3) return sendfile(argv[2], argc > 3 ? std::atol(argv[3]) : 9600);
  if (cmd == "recv" && argc >= 4)
    return recvfile(argv[2], std::atol(argv[3]), argc > 4 ? std::atol(argv[4]) : 9600,
                    argc > 5 ? std::atoi(argv[5]) : 0);
  if (cmd == "line" && argc >= 6)
    return setline(std::atol(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  if (cmd == "modem") return modem();
  std::fprintf(stderr, "usage: rfc2217_tool open|send|recv|line|modem ...\n");
  return 2;
}
