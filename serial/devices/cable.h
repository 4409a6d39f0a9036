// The virtual null-modem cable `cable:NAME`: the first two openers of a
// NAME on the machine are joined, TX to RX, RTS to CTS, DTR to DSR and CD,
// both ways.
//
// No daemon: each end holds one of two slot locks (flock on NAME.0 and
// NAME.1 in the user's private directory), so a third opener is refused at
// once and a dead process frees its slot by dying. An end that finds nobody
// listening on NAME.sock listens there itself (replacing a dead end's
// socket); one that finds a listener connects. An end whose partner leaves
// goes back to that rendezvous, so a new opener can join the one left.
//
// One stream carries everything, in frames of type, length, payload: data,
// the sender's line settings, its output lines and its breaks. The sender
// lets bytes go at its own line rate (a small FIFO ahead of the line, as a
// UART's); the receiver releases them at the sender's rate, so a burst from
// the socket still arrives a character time apart.
//
// The receiving end rebuilds the sender's line as bits in time (uart.h):
// characters back to back as they came, mark between bursts, a break as
// space and then a character of mark. With both ends' settings alike the
// bytes pass as they are; otherwise its receiver samples them at its own
// rate and settings and counts framing and parity errors, as a UART would.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "serial/devices/uart.h"
#include "serial/line/device.h"
#include "serial/portwords.h"

namespace quolan {

// The frames of the cable's stream.
namespace cableframe {
constexpr uint8_t hello = 'H';   // the protocol's version
constexpr uint8_t data = 'D';    // bytes, already masked to the sender's data bits
constexpr uint8_t line = 'S';    // baud (4 bytes, little-endian), data bits, parity, stop bits
constexpr uint8_t modem = 'M';   // bit 0 RTS, bit 1 DTR
constexpr uint8_t refuse = 'X';  // why, in words
constexpr uint8_t brk = 'B';     // a break: its length in ms (2 bytes, little-endian)
// 2 brought the break. A far end of 1 skips that frame, as every end skips
// a type it does not know, and works with 2 in everything else.
constexpr uint8_t version = 2;
}  // namespace cableframe

std::string cablehello();
std::string cabledata(const uint8_t* bytes, size_t n);
std::string cableline(const LineConfig& line);
std::string cablemodem(bool rts, bool dtr);
std::string cablerefuse(const std::string& why);
std::string cablebreak(int ms);

// What arrives from the far end, in the order it was sent.
class CableSink {
 public:
  virtual ~CableSink() = default;
  virtual void onhello(int version) = 0;
  virtual void ondata(const uint8_t* bytes, size_t n) = 0;
  virtual void online(const LineConfig& line) = 0;
  virtual void onmodem(bool rts, bool dtr) = 0;
  virtual void onrefuse(const std::string& why) = 0;
  virtual void onbreak(int ms) = 0;
};

// Splits the stream into frames however it is cut. Frames of an unknown
// type or a wrong length are skipped; line settings the kit would refuse
// are ignored.
class CableParser {
 public:
  void feed(const uint8_t* bytes, size_t n, CableSink& sink);

 private:
  void finish(CableSink& sink);
  enum class State { type, length, payload } state_ = State::type;
  uint8_t type_ = 0;
  size_t length_ = 0;  // payload bytes still to come
  std::string payload_;
};

// One end of a cable, as a device of the kit.
class CableEnd : public Device, private CableSink {
 public:
  CableEnd();
  ~CableEnd() override;
  CableEnd(const CableEnd&) = delete;
  CableEnd& operator=(const CableEnd&) = delete;

  // Claim a slot of NAME and join the other end or wait for it. False, with
  // the reason in words, when the cable cannot be had.
  bool open(const std::string& name, std::string& reason);
  // An end over a stream already connected (tests join two over a
  // socketpair); it never rejoins.
  void openconnected(int fd);
  // Joined to a far end that has said hello.
  bool connected() const { return peerfd_ >= 0 && greeted_; }
  bool listening() const { return listenfd_ >= 0; }

  // The Device side. fd() turns readable when the socket has news.
  int fd() const override { return epollfd_; }
  short ownevents() const override;
  int64_t nextevent(int64_t now) override;
  void poke(int64_t now) override;
  ssize_t read(uint8_t* buf, size_t n, int64_t now) override;
  ssize_t write(const uint8_t* buf, size_t n, int64_t now) override;
  int pending(int64_t now) override;
  bool hasqueue() const override { return true; }
  int setline(const LineConfig& line, std::string& reason) override;
  // CTS is the far end's RTS, DSR and CD its DTR; all off while alone.
  int modeminputs(int64_t now) override;
  void setoutputs(bool rts, bool dtr) override;
  LineErrors lineerrors() override { return errors_; }
  // After what the transmitter holds; the line then rests at mark for a
  // character before the next one.
  int sendbreak(int ms, int64_t now) override;
  void close() override;

  // The user's cable directory, ${XDG_RUNTIME_DIR:-/tmp}/quolan-UID, made
  // mode 0700 if missing; "" with the reason where it exists and is not the
  // user's alone.
  static std::string directory(std::string& reason);

 private:
  void onhello(int version) override;
  void ondata(const uint8_t* bytes, size_t n) override;
  void online(const LineConfig& line) override;
  void onmodem(bool rts, bool dtr) override;
  void onrefuse(const std::string& why) override;
  void onbreak(int ms) override;

  bool rendezvous(std::string& reason);
  void joinpeer(int fd);
  void droppeer(int64_t now);
  void acceptpending(int64_t now);
  void receive(int64_t now);
  void settle(int64_t now);
  void arrive(int64_t until);
  void flush();
  void queue(const std::string& frame);
  void stoplistening();
  void updateinterest();
  std::string path(const char* suffix) const;

  std::string name_;
  std::string dir_;
  bool open_ = false;
  int slotfd_ = -1;
  int epollfd_ = -1;
  int listenfd_ = -1;
  ino_t listenino_ = 0;  // of our socket's file, so we never unlink another's
  int peerfd_ = -1;
  uint32_t peerinterest_ = 0;
  bool greeted_ = false;
  bool refused_ = false;
  bool canrejoin_ = true;
  int64_t rejoinat_;  // kNever when no rejoin is due

  CableParser parser_;
  std::string out_;  // framed bytes the socket has not taken yet

  LineConfig line_;
  bool rts_ = false;
  bool dtr_ = false;
  int64_t linefree_ = 0;  // when the transmitter has sent its last byte

  LineConfig peerline_;
  bool peerrts_ = false;
  bool peerdtr_ = false;
  struct Arrival {
    uint8_t byte;
    LineError error;
    int64_t due;  // when its stop bit is in
  };
  std::deque<Arrival> in_;
  int64_t lastdue_ = 0;  // when the far end's line is next free
  UartReceiver uart_;
  std::vector<Received> sampled_;
  LineErrors errors_;
  int64_t released_ = INT64_MIN / 2;  // when read() last handed bytes over
  int64_t now_ = 0;                   // the time of the bytes being parsed
};

// The factory's entry: the cable named by the text after "cable:".
std::unique_ptr<Device> opencabledevice(const std::string& name, std::string& reason);

}  // namespace quolan
