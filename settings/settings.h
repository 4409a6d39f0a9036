// Settings and diagnostics: the defaults file and the start-up port
// diagnostic.
#pragma once

#include <cstdint>

#include "include/quolan.h"

// Defaults file QUOLAN.DEF in the current directory.
int loaddefaults(LineSettings& settings);
// 0 saved; -1 the file was left as it was (read-only, no regular file of
// this user's, or a step of the save failed), with defaultsnotsaved() the
// one line that says so.
int savedefaults(const LineSettings& settings);
// Why the last save left the file alone; "" after one that saved.
const char* defaultsnotsaved();

// Port diagnostic: sets `portcount` to the highest mapped port index and
// tests the first two mapped ports that are there.
void portdiagnostic();
int testport(int port);
// The highest COM index with a device mapped to it (F2 and the defaults
// file's port reach no further), or 0xFFFF when nothing is mapped.
uint16_t highestport();
