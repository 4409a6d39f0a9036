// A USB serial device named by what it is: opened at whatever tty it has
// now and, after an unplug, at whatever tty the same device comes back as.
#include <memory>

#include "serial/devices/termios_device.h"
#include "serial/discovery.h"
#include "serial/ports/identity.h"
#include "serial/ports/portkinds.h"

namespace quolan {

namespace {

// Stands in front of the termios device at the current tty and passes most calls straight to it;
// reopen, watchpath and followsidentity are answered here. The forwarders use tty_ unchecked,
// which holds because openidentitydevice builds this only around an opened device and reopen
// replaces it only with another.
class IdentityDevice : public Device {
 public:
  IdentityDevice(std::string spec, std::string path, std::unique_ptr<Device> tty)
      : spec_(std::move(spec)), path_(std::move(path)), tty_(std::move(tty)) {}

  int fd() const override { return tty_->fd(); }
  short ownevents() const override { return tty_->ownevents(); }
  int64_t nextevent(int64_t now) override { return tty_->nextevent(now); }
  void poke(int64_t now) override { tty_->poke(now); }
  bool gone() const override { return tty_->gone(); }
  ssize_t read(uint8_t* buf, size_t n, int64_t now) override { return tty_->read(buf, n, now); }
  ssize_t write(const uint8_t* buf, size_t n, int64_t now) override {
    return tty_->write(buf, n, now);
  }
  int pending(int64_t now) override { return tty_->pending(now); }
  bool hasqueue() const override { return tty_->hasqueue(); }
  bool direct() const override { return tty_->direct(); }
  int setline(const LineConfig& line, std::string& reason) override {
    return tty_->setline(line, reason);
  }
  int modeminputs(int64_t now) override { return tty_->modeminputs(now); }
  bool watchmodem() const override { return tty_->watchmodem(); }
  void setoutputs(bool rts, bool dtr) override { tty_->setoutputs(rts, dtr); }
  bool canloop() override { return tty_->canloop(); }
  bool setloopback(bool on) override { return tty_->setloopback(on); }
  LineErrors lineerrors() override { return tty_->lineerrors(); }
  int sendbreak(int ms, int64_t now) override { return tty_->sendbreak(ms, now); }

  std::string watchpath() const override { return path_; }
  bool followsidentity() const override { return true; }
  void hangup() override { tty_->hangup(); }

  // Returns 1 when the name matches no tty or several, -1 when the tty it matches would not open,
  // 0 after the swap. On 1 and -1 the old device and path_ stay in place, so the call can be
  // repeated.
  int reopen(OpenFailure& why) override {
    std::string path;
    if (!resolveusbname(spec_, machinesources(), path, why.words)) return 1;
    // The counts go on across a return, as at one path.
    std::unique_ptr<Device> fresh = opentermiosdevice(path, why, {}, tty_->lineerrors());
    if (!fresh) return -1;
    // The old device goes only once the new one is open: its line errors were read for the new one
    // above, and a failed open must leave tty_ usable.
    tty_->hangup();
    tty_ = std::move(fresh);
    path_ = path;
    return 0;
  }

  void close() override { tty_->close(); }

 private:
  std::string spec_;
  std::string path_;  // the tty it stands at now
  std::unique_ptr<Device> tty_;
};

}  // namespace

// resolveusbname leaves the name out of its words, so it is put in front here; a failure of
// opentermiosdevice passes on as it is.
std::unique_ptr<Device> openidentitydevice(const std::string& spec, OpenFailure& why) {
  std::string path;
  if (!resolveusbname(spec, machinesources(), path, why.words)) {
    why.words = spec + ": " + why.words;
    return nullptr;
  }
  std::unique_ptr<Device> tty = opentermiosdevice(path, why);
  if (!tty) return nullptr;
  return std::make_unique<IdentityDevice>(spec, path, std::move(tty));
}

}  // namespace quolan
