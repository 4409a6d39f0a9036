// Placeholder: the send and capture dialogs land here.
#include "display/display.h"

int sendfiledialog() { return 0; }
int capturedialog() { return 0; }
