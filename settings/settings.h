// Settings and diagnostics: the defaults file, the options editor and the
// start-up port diagnostic.
#pragma once

#include "include/quolan.h"

// Defaults file QUOLAN.DEF in the current directory.
int loaddefaults(LineSettings& settings);
void savedefaults(const LineSettings& settings);

// Options editor.
int optionsdialog();
KeyCode choosevalue(int row, int column, const char* const* choices, int16_t& index, int count,
                    const char* helpfile);

// Port diagnostic: sets `portcount`.
void portdiagnostic();
int testport(int port);
