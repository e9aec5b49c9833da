#!/usr/bin/env bash
# Builds the Debian package from the default preset: scripts/package.sh [VERSION]
# Writes build/default/package/halopoint_<version>_amd64.deb and prints its path. VERSION (numbers and
# dots) is set at configure time; without it the build keeps the version it has.
#
# The package is what users get, so it is built without the test-only overrides (HALOPOINT_TEST_HOOKS:
# one small library, so switching costs a compile and a few links); the test build is put back after.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
restore() {
  cmake --preset default -DHALOPOINT_TEST_HOOKS=ON >/dev/null
  scripts/build.sh default halopoint halopoint-updater >/dev/null
}
trap restore EXIT
cmake --preset default -DHALOPOINT_TEST_HOOKS=OFF ${1:+-DHALOPOINT_VERSION="$1"} >/dev/null
scripts/build.sh default halopoint halopoint-updater hp_resources hp_packaging_texts >/dev/null
version=$(sed -n 's/^HALOPOINT_VERSION:STRING=//p' build/default/CMakeCache.txt)
deb="build/default/package/halopoint_${version}_amd64.deb"
rm -f "$deb"
(cd build/default && cpack --config CPackConfig.cmake >cpack.log 2>&1) || { cat build/default/cpack.log >&2; exit 1; }
[[ -f "$deb" ]] || { echo "package: $deb was not written" >&2; exit 1; }
echo "$PWD/$deb"
