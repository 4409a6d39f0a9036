// Settings and diagnostics: the defaults file and the start-up port
// diagnostic.
#pragma once

#include "include/quolan.h"

// Defaults file QUOLAN.DEF in the current directory.
int loaddefaults(LineSettings& settings);
void savedefaults(const LineSettings& settings);

// Port diagnostic: sets `portcount`.
void portdiagnostic();
int testport(int port);
