// Bytes on their way to the line from the keyboard (typed, pasted, a line
// of the line editor, hex input) and the pace that the send file keeps too.
// A paste outruns any line: keys wait in a queue while the transmit ring is
// full or a pause runs, up to kTypeAhead of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/display.h"
#include "include/quolan.h"

constexpr size_t kTypeAhead = 65536;

// Queue a key: Enter as its line ending, any other key as its low byte
// (the data view is given the whole KeyCode as it goes). false, and the
// key not sent, when the queue is full (row 0 says so).
bool typekey(KeyCode k);
// Queue bytes as they are, Enter's byte included, and with `ending` the
// Enter key's ending after them. false, and none of them sent, when they do
// not all fit.
bool typebytes(const uint8_t* bytes, size_t n, bool ending = false);
// Send what the ring takes and the pace lets go now, each byte shown as
// sent; true when one went.
bool sendtyped();
size_t typedwaiting();
// The port changed: what was typed for the old one is not sent.
void forgettyped();

// The pause after `byte` when `next` follows it (-1: nothing yet), in ns.
int64_t pauseafter(uint8_t byte, int next, const TypingOptions& o);
// The pace of the line while pauses are asked for. paceopen(): a byte may
// go now (the last is on the line and its pause over); pacesent(): one
// went; pacewait(): how long the loop may sleep, at most `maxns`.
bool paced();
bool paceopen();
void pacesent(uint8_t byte, int next);
int64_t pacewait(int64_t maxns);
