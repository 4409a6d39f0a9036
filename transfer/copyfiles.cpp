#include "transfer/copyfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "base/openrules.h"
#include "base/text.h"
#include "transfer/receivename.h"

namespace quolan {

namespace {

// Files are read and written in large blocks: a transfer over a fast line
// makes no system call per byte. (Given no buffer of its own, the C library
// keeps to blocks of the file system's size whatever size is asked.) Each
// file object holds its block on the heap: the copy lives on the stack.
constexpr size_t kFileBuffer = 1 << 16;

void usebuffer(FILE* f, std::unique_ptr<char[]>& buffer) {
  if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kFileBuffer);
  std::setvbuf(f, buffer.get(), _IOFBF, kFileBuffer);
}

// The far end chose the name: no link is followed, not even the user's own.
constexpr WriteRules kReceivedRules{.nolinks = true};

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return text;
}

bool isletter(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

}  // namespace

int SendFile::open(const char* name, int32_t& size, std::string& why) {
  drop();
  struct stat st;
  if (!name[0]) {
    why = "No file name was given.";
    return 1;
  }
  if (const size_t length = std::strlen(name); length >= PATH_MAX) {
    why = printed("The file name is %zu bytes long; a path has at most %d.", length, PATH_MAX - 1);
    return 1;
  }
  if (stat(name, &st) != 0) {
    why = printed("%s: %s", shownname(name).c_str(), std::strerror(errno));
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    size = int32_t(0x80000000u | EISDIR);
    return 0;
  }
  if (S_ISREG(st.st_mode)) {
    const ReadFile file = openforreading(name);
    if (file.error) {
      size = int32_t(0x80000000u | (uint32_t(file.error) & 0xFFFF));
      return 0;
    }
    fd_ = file.fd;
    if (fd_ >= 0) {
      size = int32_t(file.st.st_size);
      // A length beyond 32 bits cannot be announced; it must not wrap into
      // a small positive size.
      if (file.st.st_size > INT32_MAX) {
        size = int32_t(0xFFFF0000u | EFBIG);
        drop();
      }
      return 0;
    }
  }
  why = printed("%s: it is not a regular file", shownname(name).c_str());
  return 1;
}

void SendFile::drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

FILE* SendFile::take(const char* name, std::string& why) {
  // Opened by open(), which found its size: a copy sends only such a file.
  const int fd = fd_;
  fd_ = -1;
  FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    why = printed("Can't open %s: %s", shownname(name).c_str(),
                  std::strerror(fd >= 0 ? errno : EBADF));
    if (fd >= 0) close(fd);
    return nullptr;
  }
  usebuffer(f, buffer_);
  return f;
}

size_t readannounced(FILE* f, uint8_t* run, size_t max, int64_t left, bool& changed) {
  // The receiver counts the announced bytes and takes nothing past them: a
  // file that grew sends no byte more, one that shrank is told.
  const size_t want = size_t(std::clamp<int64_t>(left, 0, int64_t(max)));
  const size_t got = want > 0 ? std::fread(run, 1, want, f) : 0;
  if (got < want || (want == 0 && getc_unlocked(f) != EOF)) changed = !std::ferror(f);
  return got;
}

std::string wirename(const char* name, size_t most) {
  std::string_view n(name);
  if (n.size() <= most) return std::string(n);
  if (const size_t slash = n.rfind('/'); slash != std::string_view::npos)
    n.remove_prefix(slash + 1);
  size_t cut = std::min(n.size(), most);
  while (cut < n.size() && cut > most - 3 && (uint8_t(n[cut]) & 0xC0) == 0x80) --cut;
  return std::string(n.substr(0, cut));
}

std::string ReceiveFile::prepare(const char* name, bool& exists) {
  drop();
  const OpenedFile f = openforwriting(name, kReceivedRules);
  exists = f.existed;
  if (f.fd < 0)
    return printed("Can't %s %s: %s", f.existed ? "replace" : "create", shownname(name).c_str(),
                   f.why.c_str());
  fd_ = f.fd;
  created_ = f.created;
  return "";
}

void ReceiveFile::abandon(const char* name) {
  if (fd_ < 0) return;
  struct stat mine;
  if (created_ && fstat(fd_, &mine) == 0 && mine.st_size == 0) unmake(name, mine);
  drop();
}

void ReceiveFile::drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  created_ = false;
}

FILE* ReceiveFile::take(const char* name, std::string& why) {
  int fd = fd_;
  fd_ = -1;
  created_ = false;
  if (fd >= 0 && ftruncate(fd, 0) != 0) {
    why = printed("Can't replace %s: %s", shownname(name).c_str(), std::strerror(errno));
    close(fd);
    return nullptr;
  }
  std::string reason;
  if (fd < 0) {
    WriteRules emptied = kReceivedRules;
    emptied.truncate = true;
    const OpenedFile made = openforwriting(name, emptied);
    fd = made.fd;
    reason = made.why;
  }
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    why = printed("Can't create %s: %s", shownname(name).c_str(),
                  fd >= 0 ? std::strerror(errno) : reason.c_str());
    if (fd >= 0) close(fd);
    return nullptr;
  }
  usebuffer(f, buffer_);
  return f;
}

}  // namespace quolan

const char* localname(char* name) {
  const char* start = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  if (quolan::isletter(uint8_t(start[0])) && start[1] == ':') start += 2;
  std::memmove(name, start, std::strlen(start) + 1);
  if (!name[0]) return "Refused the sender's name: no file name in it.";
  if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
    return "Refused the sender's name: it is no file name.";
  // A C1 control is one as a UTF-8 character and as a lone byte alike: an
  // 8-bit terminal takes 0x9b as CSI.
  for (auto p = reinterpret_cast<const unsigned char*>(name); *p;) {
    uint32_t cp = 0;
    const int n = quolan::utf8char(p, cp);
    if (n == 0 ? quolan::iscontrol(*p) : quolan::iscontrol(cp))
      return "Refused the sender's name: it holds a control character.";
    if (n == 0) return "Refused the sender's name: it is no UTF-8 text.";
    p += n;
  }
  return nullptr;
}
