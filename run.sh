#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console program, which opens
# its start page in the browser (or prints its address); type quit to stop it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/app/Zorbel
