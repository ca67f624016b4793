#!/usr/bin/env bash
# Holds every source to the naming convention in .clang-tidy: clang-tidy's
# readability-identifier-naming over each file of the build's compile database, in parallel.
# Prints each offending name once (a header's names are seen from every file including it)
# and exits 1 if there is any, or 2 if any file fails to compile for clang-tidy: a file it
# cannot read is a file whose names went unchecked.
#
#   scripts/check-names.sh [--export-fixes FILE]
#
# The fuzz targets are compiled only by clang's build, so their commands come from a second
# configure with clang and join the database. libstdc++ 12's <expected> is empty under clang
# 14, so fuzz/compat's stand-in goes first on the include path, as in the fuzz build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

fixes=
if [[ ${1:-} == --export-fixes ]]; then
  fixes=$(realpath -m "$2")
fi

tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
build=${QUORVEL_NAMES_BUILD:-build-names}
cmake -S . -B "$build/gcc" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQUORVEL_BENCH=ON >/dev/null
CC=clang CXX=clang++ cmake -S . -B "$build/clang" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DQUORVEL_FUZZ=ON -DQUORVEL_TESTS=OFF >/dev/null
python3 - "$build" <<'PY'
import json, sys
build = sys.argv[1]
gcc = json.load(open(f"{build}/gcc/compile_commands.json"))
clang = json.load(open(f"{build}/clang/compile_commands.json"))
fuzz = [c for c in clang if "/fuzz/" in c["file"]]
json.dump(gcc + fuzz, open(f"{build}/compile_commands.json", "w"), indent=1)
PY

# clang 14 knows C++23 as c++2b; -std is given last so it overrides the database's.
args=(-extra-arg-before="-I$root/fuzz/compat" -extra-arg=-std=c++2b
  -extra-arg=-Wno-unknown-warning-option)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
files=$(python3 -c 'import json,sys; print("\n".join(c["file"] for c in json.load(open(sys.argv[1]))))' \
  "$build/compile_commands.json")
if command -v run-clang-tidy-14 >/dev/null; then
  run-clang-tidy-14 -clang-tidy-binary "$tidy" -p "$build" -j "$(nproc)" -quiet "${args[@]}" \
    ${fixes:+-export-fixes "$fixes"} >"$out" 2>&1 || true
else
  # One invocation per file so that a failing file does not stop the others.
  printf '%s\n' "$files" | xargs -P"$(nproc)" -I{} "$tidy" -p "$build" --quiet "${args[@]}" {} \
    >"$out" 2>&1 || true
fi
sed -i -E 's/\x1b\[[0-9;]*m//g' "$out"

if grep -E '^([^ ]+:[0-9]+:[0-9]+: )?(fatal )?error: |^Error while processing|Stack dump' "$out" >&2; then
  echo "check-names: clang-tidy could not compile the files above, so their names went unchecked" >&2
  exit 2
fi
bad=$(grep -E '\[readability-identifier-naming\]$' "$out" | sed -E "s|^$root/||" | sort -u || true)
if [[ -n $bad ]]; then
  printf '%s\n' "$bad"
  echo "check-names: $(printf '%s\n' "$bad" | wc -l) names break the convention in .clang-tidy" >&2
  exit 1
fi
echo "check-names: $(printf '%s\n' "$files" | wc -l) files, every name follows .clang-tidy"
