#!/usr/bin/env bash
# Builds the libFuzzer programs with clang in build-fuzz/ and runs each for a
# bounded time on a scratch copy of its corpus, so the committed corpus stays as
# it is. A crash leaves its input in build-fuzz/artifacts/ and fails the script.
#   scripts/fuzz.sh                 every target, 30 s each
#   scripts/fuzz.sh 300 html css    the named targets, 300 s each
# ZORBEL_FUZZ_SEED sets libFuzzer's seed (1 unless given).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-30}
shift || true

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every name of the target list in fuzz/CMakeLists.txt, which may span lines.
  read -r -a targets <<<"$(awk '/^set\(ZORBEL_FUZZ_TARGETS/ { f = 1 } f { print } f && /\)/ { exit }' \
    fuzz/CMakeLists.txt | sed 's/set(ZORBEL_FUZZ_TARGETS//; s/)//' | tr '\n' ' ')"
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DZORBEL_FUZZ=ON \
  -DZORBEL_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz --target "${targets[@]/%/_fuzz}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/artifacts build-fuzz/logs
failed=()
for t in "${targets[@]}"; do
  dict=()
  # Inputs stay in the thousands of bytes: trees nested hundreds of thousands deep
  # are out of scope for the parsers' own recursion. Pipelined batches of requests
  # and the answers of a fetch (a head without end passes 8 KB) need more room.
  max_len=4096
  case $t in
    html | xml | xml_attribute | xml_database | xml_setting) dict=(-dict="$root/fuzz/html.dict") ;;
    css | css_property | style_attribute) dict=(-dict="$root/fuzz/css.dict") ;;
    request_head | worker_read | url_response)
      dict=(-dict="$root/fuzz/http.dict")
      max_len=32768
      ;;
  esac
  mkdir -p "$scratch/$t"
  cp fuzz/corpus/"$t"/* "$scratch/$t/"
  log=build-fuzz/logs/$t.log
  # A fixed seed makes a run repeatable: CI explores the inputs a run here did.
  if build-fuzz/fuzz/"$t"_fuzz -seed="${ZORBEL_FUZZ_SEED:-1}" -max_len="$max_len" \
    -max_total_time="$seconds" -timeout=10 \
    -artifact_prefix="$root/build-fuzz/artifacts/$t-" "${dict[@]}" "$scratch/$t" >"$log" 2>&1; then
    echo "fuzz $t: $(grep -o 'Done [0-9]* runs' "$log" || echo 'done') in ${seconds} s"
  else
    echo "fuzz $t: FAILED, see $log and build-fuzz/artifacts/"
    tail -n 30 "$log"
    failed+=("$t")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz failures: ${failed[*]}"; exit 1; }
