#!/usr/bin/env bash
# Installs what Quillbox needs to build, run and test on Debian 12: the Debian
# packages (apt-get, only when one is missing) and the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev-bin libx11-dev
  libsecret-1-dev uuid-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libmariadb-dev libpq-dev libcurl4-openssl-dev libssl-dev libre2-dev libzip-dev
  libgtest-dev libgmock-dev ccache
  nodejs npm fonts-noto-color-emoji fonts-noto-core fonts-noto-cjk
)
TEST_PACKAGES=(
  gnome-keyring dbus-user-session dbus-x11 libsecret-tools xvfb xauth x11-utils imagemagick locales
  mariadb-server mariadb-client postgresql postgresql-client chromium openssl
)

# The benchmarks need the test servers and clients, and curl as the
# reference of the Elasticsearch browse.
BENCH_PACKAGES=(curl)

wanted=("${DEBIAN_PACKAGES[@]}")
case "${1:-}" in
  --test) wanted+=("${TEST_PACKAGES[@]}") ;;
  --bench) wanted+=("${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# Node.js may come from elsewhere than Debian; accept any working node and npm.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for pkg in "${missing[@]}"; do
    case "$pkg" in nodejs|npm) ;; *) filtered+=("$pkg") ;; esac
  done
  missing=("${filtered[@]}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
  fi
fi
