#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need.  Safe to run
# again: apt skips what is already there.  Needs root (or sudo).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

NATIVE_PACKAGES=(build-essential cmake g++ clang libclang-rt-14-dev zlib1g-dev libdeflate-dev googletest
                 libgtest-dev libgmock-dev libbenchmark-dev clang-format python3 attr tzdata
                 groff-base man-db lintian pkg-config)
# The Windows build and its tests under Wine (32-bit part needs i386):
# mingw-w64 and its zlib, Wine, Xvfb for a display, xdotool, xwininfo and
# ImageMagick's import for driving and photographing windows, the fonts
# Windows dialogs are laid out with, and flock/setsid (util-linux) for the
# harness.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix mingw-w64-i686-dev libz-mingw-w64-dev wine wine32:i386
                  wine64 xvfb xdotool x11-utils fonts-wine imagemagick util-linux)

want=("${NATIVE_PACKAGES[@]}")
if [ "${1:-}" != "--native-only" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  want+=("${WINDOWS_PACKAGES[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
