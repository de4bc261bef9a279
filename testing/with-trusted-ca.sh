#!/bin/sh
# Runs a test program in a private mount namespace in which the system's CA bundle (the one
# libcurl reads) is a copy the program may add test authorities to, so that a test can present a
# certificate the client really trusts without touching the machine's trust store.
# It needs no root: the namespace is one of the user's own.
# Usage: with-trusted-ca.sh PROGRAM [ARGS...]; the program finds the writable copy in
# ZELK_TEST_TRUST_BUNDLE.
set -eu
bundle=/etc/ssl/certs/ca-certificates.crt
if [ "$#" -lt 1 ]; then
  echo "usage: $0 PROGRAM [ARGS...]" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-trust.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cp "$bundle" "$work/bundle.crt"
export ZELK_TEST_TRUST_BUNDLE="$work/bundle.crt"
status=0
unshare --map-root-user --mount --propagation private sh -c '
  mount --bind "$ZELK_TEST_TRUST_BUNDLE" '"$bundle"' || exit 1
  exec "$@"' zelk-trust "$@" || status=$?
exit "$status"
