// The Communication Display: the interactive mode's loop, its panel, the
// data view, the modem line control and the send and capture files.
#pragma once

#include "include/quolan.h"

// Main loop and key dispatch.
int commdisplay();
// Hold or resume the port in both directions, flipping `suspended`.
void togglesuspend(int port);
// The text of a port message for an open or set-line result ("" for none).
const char* portmessage(int result);

// Display panel and status fields.
void drawpanel();
void drawmenu();
void showport();
void showoptions();
int nextport();
int pollmodem();

// Data view.
int showbyte(int value, int sent);
void putdata(const char* text, int sent);
int nextview();
int showview();

// Line control.
int togglerts(int port);
int toggledtr(int port);
int nexthandshake();

// Send file and capture file.
int sendfiledialog();
int capturedialog();
int opensendfile(const char* name, const char* mode);
int opencapturefile(const char* name, int width);
void clearfileline(int width, int from, int fieldcol);
