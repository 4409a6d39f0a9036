// Start-up and the command-line file transfer.
#pragma once

#include <cstdint>

#include "include/quolan.h"

TransferResult filetransfer(int letter, char* name, int port);
void drawtransferscreen();
void nextmessagerow();

// Sender.
int waitreceiver(const char* name, const char* sizetext);
int sendfiledata(const char* name);
int sendstring(int port, const char* text);
int waitreply();
int dsrchanged();

// Receiver.
int waitsender(char* name, int32_t& size);
int askoverwrite(const char* name);
int receivefiledata(const char* name, int32_t size);
int receivestring(int port, char* buffer, int max);

// The transfer's twins of the line toggles: they draw nothing.
void fliprts(int port);
void flipdtr(int port);
