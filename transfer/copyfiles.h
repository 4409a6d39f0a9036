// The copy's files: the one to send opened where it is measured, so that
// what is sent is what was announced; the one received made ready when its
// name arrives, so that a file that cannot be made is refused then. Each
// is read or written to the announced count and no byte past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quolan {

class SendFile {
 public:
  SendFile() = default;
  SendFile(const SendFile&) = delete;
  SendFile& operator=(const SendFile&) = delete;
  ~SendFile() { drop(); }

  // Open the file to send and find the size to announce. Only a regular
  // file is sent: a FIFO would hold a blocking open (and every read) for
  // ever, and a device such as /dev/zero has no end. Neither is ever opened
  // blocking, nor a device opened at all: opening a terminal can raise its
  // lines. 0 with `size` set (negative for a directory or a file that cannot
  // be opened, which the receiver refuses); 1 nothing to send, `why` says
  // why.
  int open(const char* name, int32_t& size, std::string& why);
  void drop();
  // The file open() opened, as a stream for its data, in large blocks;
  // nullptr when there is none or it cannot be made a stream, with `why`
  // the message line. The stream reads through this object's buffer: it is
  // closed before the object goes.
  FILE* take(const char* name, std::string& why);

 private:
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;  // the stream's, made with it
};

// Read up to `max` of the `left` bytes still announced from `f` into
// `run`: 0 when they were all read or the file ended. `changed` is set when
// the file ends before them or goes on past them (not on a read error).
size_t readannounced(FILE* f, uint8_t* run, size_t max, int64_t left, bool& changed);

// The name the receiver is told: its buffer takes `most` bytes, and it
// keeps only the last part of a path. A longer name goes as its last part,
// cut to whole characters within those bytes.
std::string wirename(const char* name, size_t most);

class ReceiveFile {
 public:
  ReceiveFile() = default;
  ReceiveFile(const ReceiveFile&) = delete;
  ReceiveFile& operator=(const ReceiveFile&) = delete;
  ~ReceiveFile() { drop(); }

  // Make the file ready under `name` without destroying anything: a new
  // file is created empty, an existing one only opened for writing.
  // "" ready, or the message line that names the file and the reason.
  std::string prepare(const char* name, bool& exists);
  // Give up a file made ready for a copy that does not happen: one this
  // side created is removed again, so nothing is left where nothing was.
  void abandon(const char* name);
  void drop();
  // The file, emptied, as a stream in large blocks; nullptr with `why` the
  // message line. The stream writes through this object's buffer: it is
  // closed before the object goes.
  FILE* take(const char* name, std::string& why);

 private:
  int fd_ = -1;
  bool created_ = false;
  std::unique_ptr<char[]> buffer_;  // the stream's, made with it
};

}  // namespace quolan
