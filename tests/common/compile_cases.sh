# Sourced by the compile checks: each runs the compiler on one snippet, once
# per case, with warnings as errors. A case that must be refused must be
# refused for the reason it stands for (the compiler's message matches the
# pattern, which names the type), and the snippet as it stands must compile,
# so that no case passes because the snippet cannot compile at all.
# Set cxx and snippet first; exit $failed at the end.
failed=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT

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
