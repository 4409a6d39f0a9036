// Internal to the settings: the defaults file's record and the seams through
// which tests and fuzzers reach it. The system's code uses settings.h only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "include/quolan.h"

constexpr size_t kDefaultsSize = 10;
constexpr const char* kDefaultsName = "QUOLAN.DEF";

// The settings a file of `size` bytes gives, repaired for `portcount`. The
// bytes fill the record from its start; fields past them keep `before`.
LineSettings parsedefaults(const uint8_t* bytes, size_t size, const LineSettings& before,
                           uint16_t portcount);
// Put every field back in range (port against `portcount`).
void repairdefaults(LineSettings& settings, uint16_t portcount);
// The words a save writes in place of settings the file cannot hold: those
// the file held at start.
struct KeptWords {
  int16_t baud = 1200;
  int16_t databits = 8;
};
// The ten bytes of the file for `settings`. A rate up to 19200 is its own
// word, a table rate above it minus its hundreds (115200 is -1152); any
// other rate is written as `kept.baud`, and data bits other than 7 or 8 as
// `kept.databits`.
void encodedefaults(const LineSettings& settings, uint8_t* out, const KeptWords& kept = {});

// The system calls a save goes through, replaceable by tests to make one
// step fail (a write that stops half-way, a full disk, a failed rename).
struct DefaultsIo {
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};
extern DefaultsIo defaultsio;
// The calls of the system itself.
DefaultsIo realdefaultsio();
