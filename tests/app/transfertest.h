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

#include "app/app.h"
#include "app/headless.h"
#include "base/clock.h"
#include "base/text.h"
#include "screen/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "support/farends.h"
#include "support/script_terminal.h"
#include "support/serial_testing.h"
#include "support/serialfixture.h"
#include "support/virtual_clock.h"

namespace quolan::test {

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
    const TransferResult r = filetransfer(letter, buffer.data(), 0, transfer_);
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
    transfer_.plainout = out;
    const TransferResult r = run(letter, name);
    transfer_.plainout = nullptr;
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
    return trimmed(rowtext(r, col, count));
  }
  // Every message row of the window, in row order.
  std::string messages() {
    std::string s;
    for (int r = 5; r <= 9; ++r) s += row(r, 11, 59) + "\n";
    return s;
  }

  // Why the last transfer ended.
  const char* transferreason() const { return transfer_.reason.c_str(); }

  TransferRun transfer_;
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
