// Inside the file transfer, for tests and fuzzers; program entry uses app.h
// only. The copy's steps are in transfer/copy.h.
#pragma once

#include "app/app.h"
#include "base/text.h"

// A name as the transfer prints it (base/text.h): the far end chooses the
// name; it must not choose what the terminal does.
using quolan::shownname;
