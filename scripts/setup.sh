#!/usr/bin/env bash
# Installs what the build, the tests and the tools need from Debian's packages.
# Safe to run any number of times: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libjpeg62-turbo-dev libwebp-dev libspdlog-dev libfmt-dev libcli11-dev
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  libjpeg-turbo-progs webp
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
