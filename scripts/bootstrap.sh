#!/usr/bin/env bash
# Installs every Debian package quorvel needs to build, test, benchmark and fuzz.
# Idempotent; run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libcli11-dev libfmt-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev nlohmann-json3-dev
  libbenchmark-dev
  clang libclang-rt-14-dev clang-format clang-tidy clang-tools
  nginx-light openssl time curl
  help2man man-db lintian file dpkg-dev
  prometheus-cpp-dev prometheus python3-prometheus-client python3-yaml
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "bootstrap: all packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The package starts a system nginx on port 80; tests run their own instances.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true; fi
$SUDO service nginx stop >/dev/null 2>&1 || true
# Likewise the packaged Prometheus server; tests start their own on 127.0.0.1.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now prometheus >/dev/null 2>&1 || true; fi
$SUDO service prometheus stop >/dev/null 2>&1 || true
