// The transfer without a terminal: where standard output is not one, the
// lines the transfer draws are printed as plain lines as well, each written
// out at once, so that a transfer can be scripted and watched.
#pragma once

#include <cstdio>

// setheadless() is in app.h. The transfer is headless once it was given a
// place to print.
bool headless();
// One plain line (a line end is added where the text has none); ignored
// when not headless.
void plainline(const char* text);
