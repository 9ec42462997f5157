#!/usr/bin/env bash
# Installs from Debian whatever the build, the tests and the tool need and the machine lacks,
# and generates the locales the tests pin. Safe to run again: it installs only what is missing.
# Usage: scripts/deps.sh [extra-package ...]
set -euo pipefail

packages=(
  cmake g++ ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-serialport-dev libqt6serialport6
  nlohmann-json3-dev libcap-dev fonts-liberation libxcb1-dev xvfb xdotool
  libcap2-bin desktop-file-utils dpkg-dev lintian
  clang-14 libclang-rt-14-dev clang-format-14
  locales
  "$@"
)
locales_wanted=(it_IT.UTF-8 de_DE.UTF-8 en_US.UTF-8)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

have_locale() { locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/' | grep -qx "$(echo "$1" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')"; }
need_gen=0
for l in "${locales_wanted[@]}"; do
  if ! have_locale "$l"; then
    need_gen=1
    if ! grep -q "^$l UTF-8" /etc/locale.gen 2>/dev/null; then
      if grep -q "^# *$l UTF-8" /etc/locale.gen 2>/dev/null; then
        as_root sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
      else
        echo "$l UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
      fi
    fi
  fi
done
if [ "$need_gen" -eq 1 ]; then
  echo "deps: generating locales ${locales_wanted[*]}"
  as_root locale-gen >/dev/null
fi
