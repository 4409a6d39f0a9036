// The kit's error codes: what its operations answer on failure (serial.h),
// and what a device answers when it refuses a line (device.h); the causes
// a device tells when it cannot be had.
#pragma once

#include <cstdint>

// Error codes.
constexpr int16_t SER_BADPORT = -2;  // port outside 0..16
constexpr int16_t SER_ALREADYOPEN = -3;
constexpr int16_t SER_BADBUFFER = -4;  // buffer size below 2
constexpr int16_t SER_NOMEMORY = -5;
constexpr int16_t SER_NOTOPEN = -6;
constexpr int16_t SER_BADPARAM = -7;   // line parameter not accepted
constexpr int16_t SER_TIMEOUT = -10;   // polled I/O: nothing ready / busy
constexpr int16_t SER_NODEVICE = -14;  // nothing behind the port (or busy)
constexpr int16_t SER_CONFLICT = -20;

// Why a device could not be had, where it can tell more than its words:
// sercause()'s answers (serial.h), and a device opener's (device.h).
constexpr int16_t SER_NOCAUSE = 0;  // no cause beyond the words (or no failure)
constexpr int16_t SER_BUSY = 1;     // another program holds the device
constexpr int16_t SER_DENIED = 2;   // the user may not open the device
