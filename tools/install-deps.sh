#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those
# that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgmime-3.0-dev libsqlite3-dev libcurl4-gnutls-dev
  libetpan-dev libgnutls28-dev dovecot-imapd dovecot-core openssl
  postfix procmail maildrop mutt
  sqlite3 time linux-perf
  postgresql-15 libpq-dev
  python3 python3-aiosmtpd
  clang-14 libclang-rt-14-dev
  qt6-base-dev xvfb xauth fonts-dejavu-core
  dpkg-dev file man-db groff-base desktop-file-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages need root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  apt-get update
  # Postfix is only run by the tests, each with a private configuration: the
  # package's own configuration question is answered "No configuration", so
  # that the install asks nothing and no system mail server is set up.
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
