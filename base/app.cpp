// The program's one global state, defined under every layer that reads it.
#include "include/quolan.h"

AppState app;
