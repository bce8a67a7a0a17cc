# Sourced by a compile check (a check.sh beside its snippet.cpp, run as
# check.sh CXX FLAG...): the compiler is run on the snippet, warnings as
# errors, once per case. Each case that must be refused must be refused for
# the reason it stands for (a pattern of the compiler's message), and the
# check also compiles the snippet as it must compile, so no case passes
# because the snippet cannot compile at all. The check ends with
# "exit $failed".
cxx=$1
shift
snippet=$(dirname "$0")/snippet.cpp
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failed=0

# compiles WHAT FLAG...
compiles() {
  what=$1
  shift
  if ! "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only "$@" "$snippet" >"$out" 2>&1; then
    cat "$out"
    echo "FAIL: $what does not compile"
    failed=1
  fi
}

# refused WHAT PATTERN FLAG...: the compiler refuses it and its message
# matches PATTERN.
refused() {
  what=$1
  pattern=$2
  shift 2
  if "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only "$@" "$snippet" >"$out" 2>&1; then
    echo "FAIL: $what compiles"
    failed=1
  elif ! grep -q -- "$pattern" "$out"; then
    cat "$out"
    echo "FAIL: $what is refused, but not for '$pattern'"
    failed=1
  fi
}
