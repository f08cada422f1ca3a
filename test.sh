#!/usr/bin/env bash
# Installs what is missing, checks the layers, builds the test configuration (sanitizers on),
# checks formatting, runs every test, then every test program once more in shuffled order,
# compiles the release configuration with its tests, runs the tests again under ThreadSanitizer,
# then builds the fuzz targets with clang and gives each a short bounded run.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc)
# With KX_CI_LEAN=1 (set by .ci/run) the builds carry line tables only and each build tree goes
# once its stage is done, so the run fits on a small disk.
lean=${KX_CI_LEAN:-0}
debug_flags=()
if [ "$lean" = 1 ]; then
    debug_flags=(-DKX_DEBUG_INFO=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
fi
done_with() {
    if [ "$lean" = 1 ]; then rm -rf "$1"; fi
}

tools/install-deps.sh

echo "test.sh: checking the layers and the generated case-folding tables"
tools/check-layers.py
tools/gen-casefold.py --check

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc \
    "${debug_flags[@]}"
cmake --build build/test -j "$jobs"

echo "test.sh: checking formatting"
unformatted=$(git ls-files '*.cpp' '*.h' | while read -r f; do
    [ -f "$f" ] && ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1 && echo "$f"
done || true)
if [ -n "$unformatted" ]; then
    echo "test.sh: not formatted (run clang-format -i):"
    echo "$unformatted"
    exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export KX_LOG=quiet
export QT_QPA_PLATFORM=offscreen
(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 600)

# A test that passes only after another one fails here; the seed is in the failure's output.
# Programs that are not GoogleTest programs (the Qt Quick tests) answer no test list and are left
# out; the probe is bounded, as such a program may not end on an option it does not know.
# Each program runs in four shards side by side, so the longest program does not set the pace.
echo "test.sh: running every test program shuffled"
shards=4
find build/test -type f -name '*_tests' -perm -u+x | sort | while read -r program; do
    for shard in $(seq 0 $((shards - 1))); do echo "$program $shard"; done
done | xargs -P "$jobs" -n 2 sh -c \
    'timeout -k 10 120 "$1" --gtest_list_tests >/dev/null 2>&1 || exit 0; log=$(mktemp); if ! GTEST_TOTAL_SHARDS='"$shards"' GTEST_SHARD_INDEX="$2" "$1" --gtest_shuffle >"$log" 2>&1; then echo "test.sh: $1 shard $2 failed"; cat "$log"; rm -f "$log"; exit 1; fi; rm -f "$log"' _
done_with build/test

# Optimised builds warn where the debug build does not (-Werror): the release configuration with
# its tests must compile too.
echo "test.sh: compiling the release configuration with its tests"
cmake -S . -B build/release-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
cmake --build build/release-tests -j "$jobs"
done_with build/release-tests

# The same tests under ThreadSanitizer: any report fails its test.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_TSAN=ON -DKX_BENCH=OFF \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc "${debug_flags[@]}"
cmake --build build/tsan -j "$jobs"
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/../../tools/tsan-thirdparty.supp" \
    ctest --output-on-failure -j "$jobs" --timeout 600)
done_with build/tsan

if [ -f fuzz/CMakeLists.txt ]; then
    cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_FUZZ=ON \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang "${debug_flags[@]}"
    cmake --build build/fuzz -j "$jobs"
    (cd build/fuzz && ctest --output-on-failure -j "$jobs" -L fuzz)
    done_with build/fuzz
fi
echo "test.sh: all passed"
