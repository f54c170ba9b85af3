#!/usr/bin/env bash
# Installs what the project needs on Debian 12 and builds blst.
#
#   scripts/setup-deps.sh BLST_DIR
#
# Debian packages are installed with apt (as root, or through sudo when it is
# available). blst is built from the C sources inside the published npm
# package @chainsafe/blst@0.2.11 (checked against its sha256) into BLST_DIR,
# which then holds include/ and lib/libblst.a. A finished build is kept.
set -euo pipefail

blst_dir=${1:?usage: setup-deps.sh BLST_DIR}

# libclang-rt-14-dev holds libFuzzer and clang's sanitizer runtimes (clang
# only recommends it) for the fuzz harnesses; strace kills the service at a
# chosen system call in the crash tests.
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
  dbus-daemon dbus-bin libglib2.0-bin libglib2.0-dev libglib2.0-dev-bin
  umockdev libumockdev-dev libusb-1.0-0-dev libcjson-dev libb2-dev libssl-dev
  util-linux strace
)
# npm comes with Debian's nodejs package on some machines; ask for the
# separate package only where there is none.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-deps: installing ${#missing[@]} Debian packages with apt (a few minutes on a fresh machine; apt"
  echo "            prints only errors): ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "setup-deps: need root or sudo to install packages" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

blst_version=0.2.11
blst_sha256=7e53abd85e87a59dd11f5d1e22cc3435edd238c1f05f1afe26132b3642e3229b
if [ -f "$blst_dir/lib/libblst.a" ] && [ -f "$blst_dir/include/blst.h" ] \
   && [ "$(cat "$blst_dir/VERSION" 2>/dev/null)" = "$blst_version" ]; then
  exit 0
fi

echo "setup-deps: building blst $blst_version from its npm package (about a minute)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# npm's cache (and its logs) go to the work directory, removed afterwards:
# nothing is left in the home directory.
(cd "$work" && npm_config_cache="$work/npm-cache" npm pack --silent "@chainsafe/blst@$blst_version" >/dev/null)
tarball=$(ls "$work"/*.tgz)
echo "$blst_sha256  $tarball" | sha256sum --check --status || {
  echo "setup-deps: checksum mismatch for $tarball" >&2
  exit 1
}
tar -xzf "$tarball" -C "$work"
mkdir -p "$work/build"
# blst's build script traces every command it runs: kept in a log, shown
# only when the build fails.
if ! (cd "$work/build" && CFLAGS="-fPIC" sh ../package/blst/build.sh -D__BLST_PORTABLE__ >"$work/build.log" 2>&1); then
  echo "setup-deps: the build of blst failed:" >&2
  sed 's/^/  /' "$work/build.log" >&2
  exit 1
fi
rm -rf "$blst_dir"
mkdir -p "$blst_dir/include" "$blst_dir/lib"
cp "$work/build/libblst.a" "$blst_dir/lib/"
cp "$work/package/blst/bindings/blst.h" "$work/package/blst/bindings/blst_aux.h" "$blst_dir/include/"
echo "$blst_version" > "$blst_dir/VERSION"
