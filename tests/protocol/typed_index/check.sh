#!/bin/sh
# check.sh CXX FLAG...: compiles snippet.cpp with the protocol's include
# paths, warnings as errors, once per case. Each case that must be refused
# must be refused for the reason it stands for (the compiler names the index
# type or the missing alternative), and the same snippet with the enumerator
# and every alternative must compile, so no case passes because the snippet
# cannot compile at all.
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

compiles "the enumerator, every alternative in the switch" "$@" -DINDEX_VALUE=MessageBody_term
refused "a bare position" "MessageBody_Alternative" "$@" -DINDEX_VALUE=2
refused "another CHOICE's enumerator" "MessageBody_Alternative" "$@" -DINDEX_VALUE=TermControl_command
refused "a switch without an alternative" "MessageBody_media" "$@" -DINDEX_VALUE=MessageBody_term -DDROP_MEDIA
exit $failed
