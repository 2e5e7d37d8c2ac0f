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
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

# The dump import's benchmark loads a real multi-table dump: the monitoring
# schema, images and data that Debian's zabbix-server-mysql package ships.
# The package is downloaded, not installed, and unpacked into the
# benchmarks' folder, once. Without it the benchmark's row says what is
# missing; the other benchmarks still run.
fetch_bench_dump() {
  local folder="${QB_BENCH_DIR:-/tmp/quillbox-bench}/zabbix-server-mysql"
  local files="$folder/usr/share/zabbix-server-mysql"
  if [ -f "$files/schema.sql.gz" ] && [ -f "$files/images.sql.gz" ] && [ -f "$files/data.sql.gz" ]; then
    return 0
  fi
  local download
  download=$(mktemp -d) || return 1
  echo "Downloading zabbix-server-mysql (not installed) for the dump import benchmark"
  if ! (cd "$download" && apt-get download zabbix-server-mysql); then
    $SUDO apt-get update && (cd "$download" && apt-get download zabbix-server-mysql)
  fi &&
    mkdir -p "$folder" &&
    dpkg-deb -x "$download"/zabbix-server-mysql_*.deb "$folder"
  local status=$?
  rm -rf "$download"
  return $status
}
if [ "${1:-}" = "--bench" ] && ! fetch_bench_dump; then
  echo "Could not download zabbix-server-mysql: the dump import benchmark lacks its real dump" >&2
fi

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
  fi
fi
