#!/usr/bin/env bash
# Builds the Debian package from the build tree, once for the package tests.
# Usage: package_build.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1 build=$2
# No package of an earlier build may stand in for this one.
rm -f "$build"/package/quarlo_*.deb
cd "$build"
"$cpack" -G DEB --config CPackConfig.cmake
