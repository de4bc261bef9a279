#!/usr/bin/env bash
# Fails when a build compiled against FTXUI headers from anywhere but the prefix that
# scripts/install-deps.sh installs into: such a build passes only on a machine that happens
# to hold a stray copy, and fails for every new user. Reads Ninja's dependency log.
# Usage: check-ftxui-headers.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(sed -n 's/^ZELK_FTXUI_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -z "$prefix" ]; then
  echo "No FTXUI prefix is recorded in $build/CMakeCache.txt." >&2
  exit 1
fi
used=$(ninja -C "$build" -t deps | sed -n 's/^ *\(.*\/ftxui\/\(component\|dom\|screen\|util\)\/[^ ]*\)$/\1/p' | sort -u)
if [ -z "$used" ]; then
  echo "The build in $build used no FTXUI header; the check cannot tell where they came from." >&2
  exit 1
fi
stray=$(printf '%s\n' "$used" | while read -r header; do
  case "$(realpath -m "$header")" in
    "$(realpath -m "$prefix")"/include/*) ;;
    *) printf '%s\n' "$header" ;;
  esac
done)
if [ -n "$stray" ]; then
  echo "The build used FTXUI headers from outside $prefix (a stray copy that a fresh machine does not have); remove it:" >&2
  printf '%s\n' "$stray" | head -n 10 >&2
  exit 1
fi
echo "Every FTXUI header the build used lies under $prefix."
