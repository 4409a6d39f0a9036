// Internal to the copy: how the receiver turns the name that arrives from
// the far end into a file of its own current directory. Tests and the
// fuzzer reach this seam.
#pragma once

// Keep only the last component of `name` (after any '/', '\' or a drive
// "X:"), moved to the front of the buffer in place. Returns nullptr when
// the result is a name to store the file under, else why it is refused.
const char* localname(char* name);
