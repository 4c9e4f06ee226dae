#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x build/app/Zorbel ]; then
  exec build/app/Zorbel
fi
echo "built the libraries and tests; no program exists yet"
