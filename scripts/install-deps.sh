#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Runs as root (as on the project's machines); does nothing when all are there.
set -euo pipefail
packages=(
  g++ make cmake pkg-config    # build
  libcrypt-dev                 # passcheck's crypt
  libgtest-dev                 # tests
  libfaketime                  # tests freeze the clock
  util-linux                   # unshare, for the demo
  groff-base mandoc            # tests lint the manual pages
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
