// The defaults file QUOLAN.DEF: the port and line settings kept between
// runs, five little-endian 16-bit words.
#include "settings/defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/openrules.h"
#include "serial/parity.h"
#include "serial/rates.h"
#include "settings/settings.h"

namespace {

constexpr LineSettings kDefaults{0, 1200, 8, 1, 0};

// The fastest rate an older copy stores; it writes every rate up to here as
// itself and reads only eight of them.
constexpr int32_t kOldTop = 19200;

// The baud and data-bits words the file held at start (the defaults' when
// there was none): a save of a rate or a character size the file cannot
// hold writes them back, so the file never says what the program repairs.
constexpr KeptWords kDefaultWords{int16_t(kDefaults.baud), kDefaults.databits};
KeptWords kept = kDefaultWords;

bool oldrate(int32_t rate) {
  const quolan::LineRate* r = quolan::findrate(rate);
  return r && r->offered && rate <= kOldTop;
}

// A table rate above the old ones is stored as minus its hundreds: a word
// every older copy reads as damage and repairs to 1200.
bool hundredsrate(int32_t rate) {
  return rate > kOldTop && rate % 100 == 0 && -(rate / 100) >= INT16_MIN && quolan::findrate(rate);
}

int16_t baudword(int32_t rate, int16_t kept) {
  if (rate >= 0 && rate <= kOldTop) return int16_t(rate);
  if (hundredsrate(rate)) return int16_t(-(rate / 100));
  return kept;
}

// The rate a baud word gives before repair; 0 for a word of neither form.
int32_t wordrate(int16_t word) {
  if (word >= 0) return word <= kOldTop ? word : 0;
  const int32_t rate = -100 * int32_t(word);
  return hundredsrate(rate) ? rate : 0;
}

bool storabledata(int16_t bits) { return bits == 7 || bits == 8; }

// The record in file order: five 16-bit words.
int16_t getword(const LineSettings& s, int i, const KeptWords& kept) {
  const int16_t words[] = {s.port, baudword(s.baud, kept.baud),
                           storabledata(s.databits) ? s.databits : kept.databits, s.stopbits,
                           s.parity};
  return words[i];
}

void setword(LineSettings& s, int i, int16_t v) {
  switch (i) {
    case 0:
      s.port = v;
      break;
    case 1:
      s.baud = wordrate(v);
      break;
    case 2:
      s.databits = v;
      break;
    case 3:
      s.stopbits = v;
      break;
    default:
      s.parity = v;
      break;
  }
}

int16_t wordat(const uint8_t* record, int i) {
  return int16_t(uint16_t(record[i * 2] | record[i * 2 + 1] << 8));
}

// The settings of `bytes`, unrepaired, and the words of their record a
// save may keep.
LineSettings readrecord(const uint8_t* bytes, size_t size, const LineSettings& before,
                        KeptWords& words) {
  uint8_t record[kDefaultsSize];
  encodedefaults(before, record);
  std::memcpy(record, bytes, std::min(size, kDefaultsSize));
  LineSettings s;
  for (int i = 0; i < 5; ++i) setword(s, i, wordat(record, i));
  words = {wordat(record, 1), wordat(record, 2)};
  return s;
}

ssize_t realwrite(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int realfsync(int fd) { return ::fsync(fd); }
int realrename(const char* from, const char* to) { return std::rename(from, to); }

// Up to ten bytes of the file; false when there is no regular file to read.
bool readfile(uint8_t* bytes, size_t& size) {
  size = 0;
  const int fd = quolan::openforreading(kDefaultsName, {.lookfirst = true}).fd;
  if (fd < 0) return false;
  while (size < kDefaultsSize) {
    const ssize_t n = read(fd, bytes + size, kDefaultsSize - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a read error ends the file like its end does
    size += size_t(n);
  }
  close(fd);
  return true;
}

// The file a save replaces: the name itself when it is a regular file or
// nothing is there yet; through a symbolic link of the user's own to the
// regular file it points to, so that a linked defaults file stays linked;
// "" for anything else (a FIFO, a device, another user's link), which is
// only ever read: in a shared directory a planted link must not make a
// save overwrite whatever it points to.
std::string savetarget() {
  struct stat st;
  if (lstat(kDefaultsName, &st) != 0) return errno == ENOENT ? kDefaultsName : "";
  if (S_ISREG(st.st_mode)) return kDefaultsName;
  if (!S_ISLNK(st.st_mode) || st.st_uid != geteuid()) return "";
  struct stat target;
  if (stat(kDefaultsName, &target) != 0 || !S_ISREG(target.st_mode)) return "";
  char* real = realpath(kDefaultsName, nullptr);
  if (!real) return "";
  std::string path = real;
  std::free(real);
  return path;
}

std::string directoryof(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside `target`, for the ten bytes before they replace it.
int createtemporary(const std::string& target, std::string& name) {
  for (int i = 0; i < 100; ++i) {
    name = target + "." + std::to_string(getpid()) + "." + std::to_string(i) + ".tmp";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Why the last save did not happen, "" after one that did.
std::string notsaved;

int notsave(const std::string& why) {
  notsaved = why;
  return -1;
}

int notsavedfor(int err) {
  return notsave(std::string(kDefaultsName) +
                 ": the settings were not saved: " + std::strerror(err));
}

bool writeall(int fd, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = defaultsio.write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

DefaultsIo realdefaultsio() { return {realwrite, realfsync, realrename}; }
DefaultsIo defaultsio = realdefaultsio();

void encodedefaults(const LineSettings& settings, uint8_t* out, const KeptWords& kept) {
  for (int i = 0; i < 5; ++i) {
    const uint16_t v = uint16_t(getword(settings, i, kept));
    out[i * 2] = uint8_t(v & 0xFF);
    out[i * 2 + 1] = uint8_t(v >> 8);
  }
}

void repairdefaults(LineSettings& s, uint16_t portcount) {
  if (s.port < 0 || uint16_t(s.port) > portcount) s.port = 0;
  if (!oldrate(s.baud) && !hundredsrate(s.baud)) s.baud = kDefaults.baud;
  if (s.databits < 7 || s.databits > 8) s.databits = 8;
  if (s.stopbits < 1 || s.stopbits > 2) s.stopbits = 1;
  if (!quolan::knownparity(s.parity)) s.parity = 0;
}

LineSettings parsedefaults(const uint8_t* bytes, size_t size, const LineSettings& before,
                           uint16_t portcount) {
  KeptWords words;
  LineSettings s = readrecord(bytes, size, before, words);
  repairdefaults(s, portcount);
  return s;
}

int loaddefaults(LineSettings& settings) {
  uint8_t bytes[kDefaultsSize];
  size_t size;
  if (readfile(bytes, size)) {
    settings = readrecord(bytes, size, settings, kept);
  } else {
    settings = kDefaults;
    kept = kDefaultWords;
    savedefaults(settings);
  }
  repairdefaults(settings, app.portcount);
  return 0;
}

const char* defaultsnotsaved() { return notsaved.c_str(); }

int savedefaults(const LineSettings& settings) {
  notsaved.clear();
  // Written beside and renamed over, so that the file is at every moment
  // either the old ten bytes or the new ones.
  uint8_t bytes[kDefaultsSize];
  // A rate the file cannot give back (110, 74880) keeps the word it held;
  // so do 5 and 6 data bits, which a read repairs to 8.
  LineSettings stored = settings;
  if (!oldrate(stored.baud) && !hundredsrate(stored.baud)) stored.baud = -1;
  encodedefaults(stored, bytes, kept);
  const std::string target = savetarget();
  if (target.empty())
    return notsave(std::string(kDefaultsName) +
                   " is not a file to write: the settings were not saved.");
  // The rename would replace a file its user may not write (root may write
  // any, so the owner's write bit counts too): its mode says keep it.
  struct stat old;
  const bool existed = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (existed &&
      (!(old.st_mode & S_IWUSR) || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
    return notsave(std::string(kDefaultsName) + " is read-only: the settings were not saved.");
  std::string temporary;
  const int fd = createtemporary(target, temporary);
  if (fd < 0) return notsavedfor(errno);
  if (existed) fchmod(fd, old.st_mode & 07777);
  bool ok = writeall(fd, bytes, sizeof bytes) && defaultsio.fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && defaultsio.rename(temporary.c_str(), target.c_str()) == 0) {
    const int dir = open(directoryof(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return 0;
  }
  if (ok) err = errno;
  unlink(temporary.c_str());
  return notsavedfor(err);
}
