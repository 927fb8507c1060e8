#!/usr/bin/env bash
# Sets up a fresh Debian machine, then builds and runs the whole test suite
# headless twice: the default preset, and the asan preset (AddressSanitizer
# and UndefinedBehaviorSanitizer, leak checking on), where any finding fails.
# --quick skips the sanitizer pass.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build-packages.sh
bash scripts/install-packages.sh "${build_packages[@]}"

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

run_preset() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs"
}

run_preset default
if [ "${1:-}" != "--quick" ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_preset asan
fi
