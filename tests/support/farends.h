// The far end of a file copy, played by a test byte by byte as the bytes
// arrive on a scripted port in virtual time: a sender for the receiving
// side, a receiver for the sending side.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "support/fixture.h"
#include "support/serial_testing.h"

namespace quolan::test {

constexpr char DC1 = 0x11;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;

// The sending side as the receiver meets it: a call once a second until
// the ACK, then the name, the size text and the data, each after its ACK.
class FarSender : public WakeSource {
 public:
  explicit FarSender(ScriptedPeer& peer) : peer_(peer) {}
  std::string name = "data.bin";
  std::string sizetext;    // "" for the length of `data`
  bool emptysize = false;  // send the empty text as the size
  std::string data;
  int extracalls = 0;  // calls that arrive in front of the name

  std::string replies;  // every byte the receiver sent
  bool done = false;

  // Looks at the line every millisecond, so that what arrives is seen when
  // it arrives, also while the receiver sits in a wait of its own.
  int64_t nextevent(int64_t now) override {
    return state_ == calling ? std::min(nextcall_, now + kMs) : now + kMs;
  }
  void advanceto(int64_t now) override {
    for (char c : peer_.takereceived()) {
      replies += c;
      react(c);
    }
    if (state_ == calling && now >= nextcall_) {
      peer_.send(std::string(1, DC1));
      nextcall_ = now + kSec;
    }
  }

 private:
  enum State { calling, named, sized, sending };
  void react(char c) {
    if (c != ACK) {
      if (c == NAK) done = true;
      return;
    }
    switch (state_) {
      case calling:
        peer_.send(std::string(size_t(extracalls), DC1) + name + std::string(1, '\0'));
        state_ = named;
        break;
      case named:
        peer_.send((sizetext.empty() && !emptysize ? std::to_string(data.size()) : sizetext) +
                   std::string(1, '\0'));
        state_ = sized;
        break;
      case sized:
        peer_.send(data);
        state_ = sending;
        done = true;
        break;
      case sending:
        break;
    }
  }
  ScriptedPeer& peer_;
  State state_ = calling;
  int64_t nextcall_ = 0;
};

// The receiving side as the sender meets it: ACK to the first call, then
// the answers to the name and the size; every data byte is kept, with the
// time it arrived.
class FarReceiver : public WakeSource {
 public:
  explicit FarReceiver(ScriptedPeer& peer) : peer_(peer) {}
  bool answer = true;  // false: never answers a call
  char namereply = ACK;
  char sizereply = ACK;
  // Run when `data` has grown to at least this many bytes.
  std::map<size_t, std::function<void()>> atcount;

  std::vector<int64_t> calls;  // when each DC1 arrived before the answer
  int64_t namestart = -1;      // when the name's first byte arrived
  std::string name, sizetext, data;
  std::vector<std::pair<int64_t, size_t>> progress;  // (time, data size)

  int64_t nextevent(int64_t now) override { return now + kMs; }
  void advanceto(int64_t now) override {
    const std::string got = peer_.takereceived();
    for (char c : got) react(c, now);
    if (!got.empty() && state_ == receiving) progress.emplace_back(now, data.size());
    while (!atcount.empty() && data.size() >= atcount.begin()->first) {
      auto fn = std::move(atcount.begin()->second);
      atcount.erase(atcount.begin());
      fn();
    }
  }
  // How many data bytes had arrived by `t`.
  size_t dataat(int64_t t) const {
    size_t n = 0;
    for (auto& [when, size] : progress)
      if (when <= t) n = size;
    return n;
  }

 private:
  enum State { waiting, naming, sizing, receiving, ended };
  void react(char c, int64_t now) {
    switch (state_) {
      case waiting:
        if (c != DC1) return;
        calls.push_back(now);
        if (!answer) return;
        peer_.send(std::string(1, ACK));
        state_ = naming;
        return;
      case naming:
        if (c == DC1 && name.empty()) return;
        if (c) {
          if (name.empty()) namestart = now;
          name += c;
          return;
        }
        peer_.send(std::string(1, namereply));
        state_ = namereply == ACK ? sizing : ended;
        return;
      case sizing:
        if (c) {
          sizetext += c;
          return;
        }
        peer_.send(std::string(1, sizereply));
        state_ = sizereply == ACK ? receiving : ended;
        return;
      case receiving:
        data += c;
        return;
      case ended:
        return;
    }
  }
  ScriptedPeer& peer_;
  State state_ = waiting;
};

inline std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

}  // namespace quolan::test
