# Sourced by scripts/run and scripts/test: install the Debian packages the
# project needs when some are missing (as root, non-interactive); otherwise
# print the one apt-get line to run.
#
# A package installed here starts no service and leaves none enabled (ser2net's
# own, for one, would serve the machine's serial ports on the network): a
# policy-rc.d refuses every start during the install, and the services of the
# packages new to the machine are disabled afterwards. The tests start their
# own servers.
quolan_need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    quolan_install_quietly "${missing[@]}"
  else
    echo "Missing packages. Run as root:"
    echo "  apt-get install -y ${missing[*]}"
    return 1
  fi
}

quolan_installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null | awk '$1 == "ii" { print $2 }' | sort; }

# apt-get install, with no service of a newly installed package started or
# left enabled.
quolan_install_quietly() {
  local policy=/usr/sbin/policy-rc.d ours= before rc=0 p files unit
  # An existing policy is the administrator's and stays as it is.
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# scripts/packages.sh, for one install: no service starts.\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    ours=$policy
  fi
  before=$(quolan_installed)
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q "$@" </dev/null ||
    { apt-get update -q </dev/null && apt-get install -y -q "$@" </dev/null; } || rc=1
  for p in $(comm -13 <(echo "$before") <(quolan_installed)); do
    files=$(dpkg-query -L "$p" 2>/dev/null)
    for unit in $(grep -E '^(/usr)?/lib/systemd/system/[^/]+\.(service|socket|timer)$' <<<"$files"); do
      unit=${unit##*/}
      case $unit in *@.*) continue ;; esac
      echo "Not enabling $unit (from $p)"
      deb-systemd-helper disable "$unit" >/dev/null 2>&1 || true
    done
    for unit in $(grep -E '^/etc/init\.d/[^/]+$' <<<"$files"); do
      echo "Not enabling ${unit##*/} at boot (from $p)"
      update-rc.d "${unit##*/}" disable >/dev/null 2>&1 || true
    done
  done
  [ -n "$ours" ] && rm -f "$ours"
  return $rc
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
  tmux socat python3-pytest python3-pytest-xdist python3-pexpect python3-pyte ser2net python3-serial
  logrotate lrzsz
  "${QUOLAN_PACKAGE_PACKAGES[@]}" lintian "${QUOLAN_PICTURE_PACKAGES[@]}")
