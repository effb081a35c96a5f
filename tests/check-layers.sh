#!/usr/bin/env bash
# The folders below the engine must not reach up into it or into the windows:
# prints every include that does and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
check() {
    local lower=$1 upper=$2
    if grep -rnE "#include +\"($upper)/" $lower --include='*.h' --include='*.cpp'; then
        status=1
    fi
}
check "record camera detect update settings review" "engine|app|ui|dialogs"
check "engine" "app|ui|dialogs"
exit $status
