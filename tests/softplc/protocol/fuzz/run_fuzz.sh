#!/usr/bin/env bash
# Builds the frame decoder's fuzz target with clang and runs it for a short,
# bounded time. Exit 77 (skipped) when clang or its fuzzer runtime is missing.
set -u
src="${VARCTL_SOURCE_DIR:?}"
build="${FUZZ_BUILD_DIR:?}"
seconds="${FUZZ_SECONDS:-20}"
work="${VARCTL_TEST_DIR:-$(mktemp -d)}"

if ! command -v clang++ >/dev/null; then
  echo "SKIPPED: clang++ is not installed (package clang)"
  exit 77
fi
probe="$work/probe"
mkdir -p "$probe"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" >"$probe/log" 2>&1; then
  echo "SKIPPED: clang's libFuzzer runtime is missing (package libclang-rt-14-dev):"
  sed -n 1,5p "$probe/log"
  exit 77
fi

set -e
cmake -S "$src/tests/softplc/protocol/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DVARCTL_SOURCE_DIR="$src" >"$work/configure.log"
cmake --build "$build" -j2 >"$work/build.log" || { cat "$work/build.log"; exit 1; }

seeds="$work/seeds"
corpus="$work/corpus"
mkdir -p "$seeds" "$corpus"
"$build/make_fuzz_seeds" "$seeds"
echo "fuzzing the frame decoder for ${seconds}s"
"$build/fuzz_frame_decoder" -max_total_time="$seconds" -runs=5000000 -max_len=8192 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" "$corpus" "$seeds" 2>"$work/fuzz.log" || {
  tail -60 "$work/fuzz.log"
  ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null | while read -r f; do
    echo "input $f:"; od -An -tx1 "$f" | head -20
  done
  exit 1
}
grep -E "stat::number_of_executed_units|cov:" "$work/fuzz.log" | tail -2
echo "fuzzing found nothing"
