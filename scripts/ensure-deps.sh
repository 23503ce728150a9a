#!/usr/bin/env bash
# Installs the Debian packages Corvexia needs to build, test and run its demo.
# As root it installs what is missing with apt-get; otherwise it prints the exact command
# and stops, so nothing is half set up.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-qpa-plugins libgl-dev
  libgtest-dev libgmock-dev
  srecord gcc-avr avr-libc binutils-avr
  simavr libsimavr-dev libsimavrparts1 libelf-dev
  xvfb xauth x11-apps imagemagick python3
  dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
  fonts-liberation fonts-noto-cjk
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix nsis
  libcli11-dev nlohmann-json3-dev
  librsvg2-bin dpkg-dev file lintian desktop-file-utils shared-mime-info man-db appstream
  wine wine64 wine32:i386
  libxcomposite1:i386 libxcursor1:i386 libxi6:i386 libxinerama1:i386 libxrandr2:i386 libxrender1:i386
  clang libclang-rt-14-dev clang-format
  libsqlite3-dev libpq-dev postgresql-15 postgresql-client-15 strace
)

# Wine runs the 32-bit Windows programs through its i386 half.
need_i386=
if ! dpkg --print-foreign-architectures | grep -qx i386; then need_i386=yes; fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Corvexia needs these Debian packages. Install them with:" >&2
  [ -n "$need_i386" ] && echo "  sudo dpkg --add-architecture i386" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The tests start PostgreSQL servers of their own; the package would make and start a
# system cluster on port 5432 unless told not to before it is installed.
if [ ! -e /etc/postgresql-common/createcluster.conf ]; then
  mkdir -p /etc/postgresql-common
  echo "create_main_cluster = false" >/etc/postgresql-common/createcluster.conf
fi
[ -n "$need_i386" ] && dpkg --add-architecture i386
# Another installation may hold the package lock for a while: wait for it.
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
