/*
 * Translates between the Telnet byte stream and plain serial data, keeping its place between calls
 * so that a command may be split across reads. decode() runs a state machine over the input: data
 * goes to the caller, option verbs to negotiate(), and finished subnegotiations become events for
 * takeevents(). Replies, requests and encoded data share one output buffer in call order, which
 * the owner sends from pending() and releases with consume(). start() comes before other traffic,
 * because it sets the option states the server's answers are judged against.
 */
#include "serial/devices/telnet.h"

#include <cstring>
#include <iterator>

#include "serial/parity.h"

namespace quolan::telnet {

namespace {

// The options this client takes part in, on either side; every other one
// is refused.
bool wanted(uint8_t option) { return option == kBinary || option == kSGA || option == kComPort; }

// Sent by request() without escaping, so it must not contain byte 255.
constexpr char kOwnSignature[] = "QUOLAN";

}  // namespace

uint8_t comparity(int parity) {
  if (!knownparity(parity)) return 0;
  const ParityName& p = kParities[parity];
  if (!p.bit) return kParityNone;
  // A fixed parity bit of 1 is mark and 0 is space; a negative value means the bit is computed,
  // and odd or even decides.
  if (p.fixed >= 0) return p.fixed ? kParityMark : kParitySpace;
  return p.odd ? kParityOdd : kParityEven;
}

// Each side is marked wantyes as its verb is queued, so the server's agreement is taken as an
// answer and draws no reply. Com port control is offered only from our side, though negotiate()
// also accepts it from the server.
void Codec::start() {
  for (uint8_t option : {kBinary, kSGA, kComPort}) {
    us_[option] = OptionState::wantyes;
    sendverb(kWILL, option);
  }
  for (uint8_t option : {kBinary, kSGA}) {
    him_[option] = OptionState::wantyes;
    sendverb(kDO, option);
  }
}

void Codec::consume(size_t n) {
  outpos_ += n < pendingsize() ? n : pendingsize();
  if (outpos_ == out_.size()) {
    out_.clear();
    outpos_ = 0;
  } else if (outpos_ > 65536 && outpos_ > out_.size() / 2) {
    // Erasing shifts the unsent tail, so it waits until the sent part is the larger: with 70000 of
    // 100000 bytes sent, 30000 move.
    out_.erase(0, outpos_);
    outpos_ = 0;
  }
}

std::vector<ComEvent> Codec::takeevents() {
  std::vector<ComEvent> taken;
  taken.swap(events_);
  return taken;
}

size_t Codec::decode(const uint8_t* in, size_t n, uint8_t* data) {
  size_t count = 0;
  size_t i = 0;
  while (i < n) {
    uint8_t byte = in[i];
    switch (state_) {
      case State::data: {
        if (inbinary()) {
          // The common case: copy the run up to the next IAC in one go.
          const void* hit = std::memchr(in + i, kIAC, n - i);
          size_t run = hit ? static_cast<const uint8_t*>(hit) - (in + i) : n - i;
          std::memcpy(data + count, in + i, run);
          count += run;
          i += run;
          if (i < n) {
            state_ = State::iac;
            ++i;
          }
          // A CR seen before binary mode must not swallow a later NUL, which may then be real
          // data.
          lastcr_ = false;
          // The index already stands past what was used; the increment below the switch would skip
          // a byte.
          continue;
        }
        if (byte == kIAC) {
          state_ = State::iac;
        } else if (lastcr_ && byte == 0) {
          lastcr_ = false;  // the NUL a line-mode sender puts after a bare CR
        } else {
          data[count++] = byte;
          lastcr_ = byte == '\r';
        }
        break;
      }
      case State::iac:
        if (byte == kIAC) {
          data[count++] = kIAC;
          lastcr_ = false;
          state_ = State::data;
        } else {
          command(byte);
        }
        break;
      case State::option:
        negotiate(verb_, byte);
        state_ = State::data;
        break;
      case State::sbopt:
        sbopt_ = byte;
        sb_.clear();
        sboverflow_ = false;
        state_ = State::sb;
        break;
      case State::sb: {
        const void* hit = std::memchr(in + i, kIAC, n - i);
        size_t run = hit ? static_cast<const uint8_t*>(hit) - (in + i) : n - i;
        // Cannot wrap, since both places that add to the buffer stop at the limit. With 120 bytes
        // held and a run of 20, 8 are kept and the overflow flag drops the whole message at its
        // end.
        size_t room = kMaxSubneg - sb_.size();
        if (run > room) sboverflow_ = true;
        sb_.append(reinterpret_cast<const char*>(in + i), run < room ? run : room);
        i += run;
        if (i < n) {
          state_ = State::sbiac;
          ++i;
        }
        continue;
      }
      case State::sbiac:
        if (byte == kIAC) {
          if (sb_.size() < kMaxSubneg)
            sb_.push_back(static_cast<char>(kIAC));
          else
            sboverflow_ = true;
          state_ = State::sb;
        } else if (byte == kSE) {
          subnegotiation();
          state_ = State::data;
        } else {
          // An unterminated subnegotiation: drop it and take the byte as the
          // command it is.
          command(byte);
        }
        break;
    }
    ++i;
  }
  return count;
}

void Codec::command(uint8_t byte) {
  // The four verbs are the consecutive values 251 to 254, and each is followed by an option byte.
  if (byte >= kWILL && byte <= kDONT) {
    verb_ = byte;
    state_ = State::option;
  } else if (byte == kSB) {
    state_ = State::sbopt;
  } else {
    // NOP, GA, DM, a stray SE and the rest carry nothing for a serial line.
    state_ = State::data;
  }
}

void Codec::sendverb(uint8_t verb, uint8_t option) {
  if (pendingsize() > kMaxReplyBacklog) return;
  const char bytes[] = {static_cast<char>(kIAC), static_cast<char>(verb),
                        static_cast<char>(option)};
  out_.append(bytes, 3);
}

// WILL and WONT speak of the server's side and are answered with DO or DONT; DO and DONT speak of
// ours. Repeating a state already in force gets no reply, which keeps the two ends from answering
// each other endlessly. A WILL for the unwanted option 1 is answered with DONT, and its state
// stays no.
void Codec::negotiate(uint8_t verb, uint8_t option) {
  bool her = verb == kWILL || verb == kWONT;
  OptionState& s = her ? him_[option] : us_[option];
  bool on = verb == kWILL || verb == kDO;
  uint8_t yesverb = her ? kDO : kWILL;
  uint8_t noverb = her ? kDONT : kWONT;
  switch (s) {
    case OptionState::no:
      if (!on) break;
      if (wanted(option)) {
        s = OptionState::yes;
        sendverb(yesverb, option);
      } else {
        sendverb(noverb, option);
      }
      break;
    case OptionState::yes:
      if (on) break;
      s = OptionState::no;
      sendverb(noverb, option);
      break;
    case OptionState::wantno:
      s = OptionState::no;
      break;
    // This is the answer to our own offer, so nothing is sent back.
    case OptionState::wantyes:
      s = on ? OptionState::yes : OptionState::no;
      break;
  }
}

void Codec::pushevent(uint8_t command, uint32_t value) {
  if (events_.size() >= kMaxEvents) events_.erase(events_.begin());
  events_.push_back({command, value});
}

void Codec::subnegotiation() {
  if (sbopt_ != kComPort || sboverflow_ || sb_.empty()) return;
  auto at = [this](size_t k) { return static_cast<uint8_t>(sb_[k]); };
  uint8_t code = at(0);
  // Requests in the client's numbering are not for a client to answer.
  if (code < kServerBase || code > kServerBase + kPurgeData) return;
  // For example, 107 becomes 7, kNotifyModemState.
  uint8_t c = code - kServerBase;
  switch (c) {
    case kSignature:
      // The code alone asks for our signature; with text after it, it carries the server's.
      if (sb_.size() == 1) {
        if (pendingsize() <= kMaxReplyBacklog) request(kSignature, 0);
      } else {
        signature_ = sb_.substr(1);
        pushevent(c, 0);
      }
      return;
    case kSetBaud:
      // The code and four bytes, highest first: 00 01 C2 00 is 115200 baud.
      if (sb_.size() < 5) return;
      pushevent(c, uint32_t{at(1)} << 24 | uint32_t{at(2)} << 16 | uint32_t{at(3)} << 8 | at(4));
      return;
    case kFlowSuspend:
      outsuspended_ = true;
      pushevent(c, 0);
      return;
    case kFlowResume:
      outsuspended_ = false;
      pushevent(c, 0);
      return;
    default:
      if (sb_.size() < 2) return;
      if (c == kNotifyModemState) {
        // Kept apart from the events, so the last state survives when they are taken or discarded.
        modemstate_ = at(1);
        hasmodemstate_ = true;
      }
      pushevent(c, at(1));
      return;
  }
}

void Codec::putescaped(uint8_t byte) {
  out_.push_back(static_cast<char>(byte));
  if (byte == kIAC) out_.push_back(static_cast<char>(kIAC));
}

void Codec::encode(const uint8_t* data, size_t n) {
  // Binary counts from our offer onwards, until the server refuses it. In line mode CR LF goes out
  // as CR NUL LF.
  bool binary = outbinary();
  size_t i = 0;
  while (i < n) {
    size_t run = 0;
    while (i + run < n && data[i + run] != kIAC && (binary || data[i + run] != '\r')) ++run;
    out_.append(reinterpret_cast<const char*>(data + i), run);
    i += run;
    if (i == n) break;
    uint8_t byte = data[i++];
    out_.push_back(static_cast<char>(byte));
    // A doubled IAC, or the NUL that keeps a bare CR a CR on a line-mode link.
    out_.push_back(static_cast<char>(byte == kIAC ? kIAC : 0));
  }
}

void Codec::request(uint8_t command, uint32_t value) {
  out_.push_back(static_cast<char>(kIAC));
  out_.push_back(static_cast<char>(kSB));
  out_.push_back(static_cast<char>(kComPort));
  out_.push_back(static_cast<char>(command));
  if (command == kSetBaud) {
    // Each byte is escaped by itself: 65280 is 00 00 FF 00 and goes out as 00 00 FF FF 00.
    for (int shift = 24; shift >= 0; shift -= 8) putescaped(static_cast<uint8_t>(value >> shift));
  } else if (command == kSignature) {
    out_.append(kOwnSignature);
  } else {
    // Only the low eight bits are sent.
    putescaped(static_cast<uint8_t>(value));
  }
  out_.push_back(static_cast<char>(kIAC));
  out_.push_back(static_cast<char>(kSE));
}

}  // namespace quolan::telnet
