#!/usr/bin/env bash
# Installs the Debian 12 packages the build needs, only those that are missing.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev libssl-dev libzstd-dev liblz4-dev liblzma-dev zlib1g-dev libbz2-dev
  libbrotli-dev libsnappy-dev libhnswlib-dev rapidjson-dev libgoogle-perftools-dev
  locales-all tmux
  xz-utils gzip bzip2 zstd brotli
)
if [ "${VORLAN_SETUP_EXTRA:-}" != "" ]; then
  read -r -a extra <<<"$VORLAN_SETUP_EXTRA"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then as_root=(sudo); else
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
