#!/usr/bin/env bash
# Installs what is missing, builds the console program (only it and the libraries
# it links: ./test.sh builds the rest) and starts it; it opens its start page in
# the browser (or prints its address); type quit to stop it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh build --target Zorbel -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec build/app/Zorbel
