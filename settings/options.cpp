// Placeholder: the options editor lands here.
#include "settings/settings.h"

int optionsdialog() { return 0; }
