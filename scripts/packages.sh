# Sourced by scripts/run and scripts/test: install the Debian packages the
# project needs when some are missing (as root, non-interactive); otherwise
# print the one apt-get line to run.
quolan_need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q "${missing[@]}" </dev/null ||
      { apt-get update -q </dev/null && apt-get install -y -q "${missing[@]}" </dev/null; } || return 1
  else
    echo "Missing packages. Run as root:"
    echo "  apt-get install -y ${missing[*]}"
    return 1
  fi
}

QUOLAN_BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libncurses-dev libinih-dev)
# scripts/package: CPack's DEB generator runs dpkg-shlibdeps and file.
QUOLAN_PACKAGE_PACKAGES=(dpkg-dev file)
# scripts/pictures: the real binary in tmux, drawn with pyte and PIL.
QUOLAN_PICTURE_PACKAGES=(tmux python3-pyte python3-pil fonts-dejavu-core)
# The package test checks the package with lintian; the pictures test
# draws the pictures again; the XMODEM, YMODEM and ZMODEM tests run lrzsz at
# both ends.
QUOLAN_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  tmux socat python3-pytest python3-pexpect python3-pyte ser2net python3-serial logrotate lrzsz
  "${QUOLAN_PACKAGE_PACKAGES[@]}" lintian "${QUOLAN_PICTURE_PACKAGES[@]}")
