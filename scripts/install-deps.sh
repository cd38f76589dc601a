#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: when everything is present it returns at once without touching apt.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libyaml-cpp-dev libpugixml-dev zlib1g-dev libminizip-dev
  libfreetype-dev fonts-liberation fonts-wine libssl-dev
  qt6-base-dev qt6-svg-dev
  socat netcat-openbsd crudini unzip xdg-utils
  python3-pyasn1 python3-yaml python3-crcmod python3-natsort tzdata libxml2-utils
  pngcheck python3-pil poppler-utils shared-mime-info xvfb xauth
  nodejs
)
# npm for the interoperability packages (tests/interop); a node that brings its own npm (as
# some node builds do) needs no Debian npm, which would conflict with it.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
