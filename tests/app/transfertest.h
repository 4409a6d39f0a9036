// Scenario tests of the file transfer: one side of it runs in virtual time
// on a scripted port, the other side is played by the test, byte by byte,
// as the bytes arrive.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/headless.h"
#include "app/transfer.h"
#include "base/clock.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "support/script_terminal.h"
#include "support/serial_testing.h"
#include "support/serialfixture.h"
#include "support/virtual_clock.h"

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

class TransferTest : public SerialScreenTest {
 protected:
  void SetUp() override {
    SerialScreenTest::SetUp();
    peer_ = &scripted(0);
    // A directory of our own inside one of our own: nothing may land beside.
    root_ = intempdir();
    work_ = root_ / "work";
    std::filesystem::create_directory(work_);
    std::filesystem::current_path(work_);
  }
  void TearDown() override {
    for (WakeSource* s : ends_) clock_.removesource(s);
    setheadless(nullptr);
    SerialScreenTest::TearDown();
  }

  FarSender& farsender() { return play(std::make_unique<FarSender>(*peer_)); }
  FarReceiver& farreceiver() { return play(std::make_unique<FarReceiver>(*peer_)); }

  // One side of the transfer, as main starts it: the screen, the name buffer
  // (the whole name, and room for the 80 bytes a receiver may write).
  TransferResult run(int letter, const std::string& name) {
    std::vector<char> buffer(std::max<size_t>(name.size() + 1, 80), 0);
    std::copy(name.begin(), name.end(), buffer.begin());
    drawtransferscreen();
    const TransferResult r = filetransfer(letter, buffer.data(), 0);
    received_.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    // The last answer leaves the port after the side has ended.
    clock_.advance(100 * kMs);
    return r;
  }

  // As run(), with the side printing its lines instead of drawing them:
  // they are left in `lines`.
  TransferResult runheadless(int letter, const std::string& name, std::string& lines) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    setheadless(out);
    const TransferResult r = run(letter, name);
    setheadless(nullptr);
    std::fclose(out);
    lines.assign(text, size);
    std::free(text);
    return r;
  }

  // Files in the working directory and anything beside it.
  std::vector<std::string> workfiles() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(work_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> besidework() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(root_))
      if (e.path() != work_) out.push_back(e.path().filename());
    return out;
  }

  // Text of a row without its trailing blanks; inside the window's frame
  // when it starts there.
  std::string row(int r, int col = 0, int count = -1) {
    if (count < 0) count = (r >= 4 && r <= 11 && col > 9 && col < 71) ? 71 - col : kCols - col;
    std::string s = rowtext(r, col, count);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  // Every message row of the window, in row order.
  std::string messages() {
    std::string s;
    for (int r = 5; r <= 9; ++r) s += row(r, 11, 59) + "\n";
    return s;
  }

  ScriptedPeer* peer_ = nullptr;
  std::filesystem::path root_, work_;
  std::string received_;

 private:
  template <class T>
  T& play(std::unique_ptr<T> end) {
    T& ref = *end;
    clock_.addsource(&ref);
    ends_.push_back(&ref);
    owned_.push_back(std::move(end));
    return ref;
  }
  std::vector<WakeSource*> ends_;
  std::vector<std::unique_ptr<WakeSource>> owned_;
};

}  // namespace quolan::test
