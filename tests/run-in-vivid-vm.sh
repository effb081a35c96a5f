#!/usr/bin/env bash
# Runs a test program inside the vivid VM, which gives it real V4L2 nodes.
# usage: run-in-vivid-vm.sh "<vivid module parameters>" <program> [args...]
# Exits 77 (skipped) when the VM tool is not set up, except under CI, where
# that is a failure: CI installs it with install-deps.sh --tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${LUMVEX_VIVID_VM:-$here/../../shared/tools/vivid-vm}
vivid=$1
shift
if [ ! -x "$tool/run-vm.sh" ] || ! ls "${VIVID_VM_WORK:-/tmp/vivid-vm}"/kernel/boot/vmlinuz-* >/dev/null 2>&1; then
    echo "vivid VM not set up ($tool): run scripts/install-deps.sh --tests"
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
fi
share=$(mktemp -d /tmp/lumvex-vm.XXXXXX)
trap 'rm -rf "$share"' EXIT
cd "$share"
"$tool/run-vm.sh" --timeout 600 --vivid "$vivid" -- "$@"
