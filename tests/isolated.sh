#!/usr/bin/env bash
# Runs one test with private registry, runtime and config directories.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/varctl-test.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/config" "$dir/data" "$dir/runtime" "$dir/cache"
chmod 700 "$dir/runtime"
export XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
       XDG_RUNTIME_DIR="$dir/runtime" XDG_CACHE_HOME="$dir/cache" \
       VARCTL_TEST_DIR="$dir"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM_OVERRIDE:-offscreen}"
"$@"
