// The Telnet layer (option negotiation, IAC escaping, subnegotiation) and
// the Com Port Control option carried over it, as a client speaks them to a
// network serial server. Pure and incremental: socket bytes go in, data
// bytes, notices and answers come out; nothing here touches a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quolan::telnet {

constexpr uint8_t kIAC = 255;
constexpr uint8_t kDONT = 254;
constexpr uint8_t kDO = 253;
constexpr uint8_t kWONT = 252;
constexpr uint8_t kWILL = 251;
constexpr uint8_t kSB = 250;
constexpr uint8_t kNOP = 241;
constexpr uint8_t kSE = 240;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kEcho = 1;
constexpr uint8_t kSGA = 3;
constexpr uint8_t kComPort = 44;

// Com port commands in the client's numbering; the server answers each with
// the same code plus kServerBase.
enum ComCommand : uint8_t {
  kSignature = 0,
  kSetBaud = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyLineState = 6,
  kNotifyModemState = 7,
  kFlowSuspend = 8,
  kFlowResume = 9,
  kSetLineStateMask = 10,
  kSetModemStateMask = 11,
  kPurgeData = 12,
};
constexpr uint8_t kServerBase = 100;

// SET-PARITY values.
constexpr uint8_t kParityNone = 1;
constexpr uint8_t kParityOdd = 2;
constexpr uint8_t kParityEven = 3;
constexpr uint8_t kParityMark = 4;
constexpr uint8_t kParitySpace = 5;

// SET-CONTROL values used here.
constexpr uint8_t kControlNoFlow = 1;
constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlDtrOff = 9;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kControlRtsOff = 12;
constexpr uint8_t kControlInboundNoFlow = 14;

// PURGE-DATA values.
constexpr uint8_t kPurgeReceive = 1;
constexpr uint8_t kPurgeTransmit = 2;
constexpr uint8_t kPurgeBoth = 3;

// NOTIFY-MODEMSTATE bits (the low four are the deltas).
constexpr uint8_t kModemCD = 0x80;
constexpr uint8_t kModemRI = 0x40;
constexpr uint8_t kModemDSR = 0x20;
constexpr uint8_t kModemCTS = 0x10;

// One answer or notice from the server: the command in the client's
// numbering and its value (four bytes for the baud rate, else one byte;
// 0 for a signature, whose text is kept in Codec::signature()).
struct ComEvent {
  uint8_t command;
  uint32_t value;
};

// Where one side of an option stands (the four states of RFC 1143).
enum class OptionState : uint8_t { no, yes, wantno, wantyes };

class Codec {
 public:
  // Longest subnegotiation kept; longer ones are read to their end and dropped.
  static constexpr size_t kMaxSubneg = 128;
  // Negotiation answers owed beyond this many pending output bytes are not
  // queued: a server that floods requests and reads nothing gets no more.
  static constexpr size_t kMaxReplyBacklog = 16384;
  // Notices kept until takeevents(); beyond this the oldest go.
  static constexpr size_t kMaxEvents = 256;

  // Queue the client's offers: BINARY and SGA both ways, COM-PORT-OPTION.
  void start();

  // Socket bytes in. Data bytes are written to `data`, which must have room
  // for `n` bytes (a data byte never takes less than one socket byte);
  // returns how many. Answers owed to the server join the pending output;
  // notices join events().
  size_t decode(const uint8_t* in, size_t n, uint8_t* data);

  // Data bytes out, escaped onto the pending output.
  void encode(const uint8_t* data, size_t n);
  // A com port request; `value` is sent in four bytes for kSetBaud, else one.
  void request(uint8_t command, uint32_t value);

  // Bytes for the socket, in order; consume() what was written.
  const uint8_t* pending() const { return reinterpret_cast<const uint8_t*>(out_.data()) + outpos_; }
  size_t pendingsize() const { return out_.size() - outpos_; }
  void consume(size_t n);

  // Notices and answers since the last call, oldest first.
  std::vector<ComEvent> takeevents();
  bool hasevents() const { return !events_.empty(); }

  OptionState us(uint8_t option) const { return us_[option]; }
  OptionState him(uint8_t option) const { return him_[option]; }
  // Com port control in force: the server accepted it either way round.
  bool comport() const {
    return us_[kComPort] == OptionState::yes || him_[kComPort] == OptionState::yes;
  }
  // The server turned com port control down (and does not offer it itself).
  bool comportrefused() const {
    return us_[kComPort] == OptionState::no && him_[kComPort] != OptionState::yes;
  }
  // The server asked us to stop sending data (FLOWCONTROL-SUSPEND).
  bool outsuspended() const { return outsuspended_; }
  // Last modem state the server reported, and whether it reported any.
  uint8_t modemstate() const { return modemstate_; }
  bool hasmodemstate() const { return hasmodemstate_; }
  const std::string& signature() const { return signature_; }

 private:
  enum class State : uint8_t { data, iac, option, sbopt, sb, sbiac };
  void command(uint8_t byte);
  void negotiate(uint8_t verb, uint8_t option);
  void subnegotiation();
  void sendverb(uint8_t verb, uint8_t option);
  void pushevent(uint8_t command, uint32_t value);
  void putescaped(uint8_t byte);
  bool inbinary() const { return him_[kBinary] != OptionState::no; }
  bool outbinary() const { return us_[kBinary] != OptionState::no; }

  State state_ = State::data;
  uint8_t verb_ = 0;
  uint8_t sbopt_ = 0;
  bool sboverflow_ = false;
  bool lastcr_ = false;  // the last data byte was CR (line mode only)
  std::string sb_;
  std::string out_;
  size_t outpos_ = 0;
  std::vector<ComEvent> events_;
  OptionState us_[256] = {};
  OptionState him_[256] = {};
  bool outsuspended_ = false;
  uint8_t modemstate_ = 0;
  bool hasmodemstate_ = false;
  std::string signature_;
};

// The com port parity value for the kit's parity (0 none, 1 odd, 2 even,
// 3 space, 4 mark); 0 for anything else.
uint8_t comparity(int parity);

}  // namespace quolan::telnet
