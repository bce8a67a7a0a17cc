# Sourced by a compile check (a check.sh beside its snippet.cpp, run as
# check.sh CXX FLAG...). The check names its cases with `compiles` and
# `refused`, then ends with `finish "$@"`, which runs the compiler once on
# one file that holds the snippet once per case, warnings as errors, and
# exits with the check's status.
#
# A case's own flags are its -D and -U (they become #define and #undef before
# its copy, and every macro any case names is undefined after each copy); the
# other flags are the check's and are given to the compiler. Each copy sits
# in a namespace of its own under a file name of its own (#line
# "snippet-case<N>.cpp"), so each diagnostic is told to the case it belongs
# to: a refused case must have an error of its own whose message matches the
# pattern it stands for, the case that must compile has no diagnostic, and
# no diagnostic may sit outside every copy. The snippet's #include lines are
# read once, before the first copy; so no case passes because the snippet
# cannot compile at all.
cxx=$1
shift
snippet=$(dirname "$0")/snippet.cpp
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
cases=0
: >"$work/cases" >"$work/macros"

# case_copy KIND WHAT PATTERN FLAG...: records one case.
case_copy() {
  kind=$1 what=$2 pattern=$3
  shift 3
  cases=$((cases + 1))
  : >"$work/defines$cases"
  for flag in "$@"; do
    case $flag in
      -D*)
        definition=${flag#-D}
        name=${definition%%=*}
        case $definition in
          *=*) value=${definition#*=} ;;
          *) value=1 ;;
        esac
        printf '#undef %s\n#define %s %s\n' "$name" "$name" "$value" >>"$work/defines$cases"
        echo "$name" >>"$work/macros"
        ;;
      -U*)
        printf '#undef %s\n' "${flag#-U}" >>"$work/defines$cases"
        echo "${flag#-U}" >>"$work/macros"
        ;;
    esac
  done
  printf '%s\t%s\t%s\n' "$kind" "$what" "$pattern" >>"$work/cases"
}

# compiles WHAT FLAG...: the snippet with these flags compiles cleanly.
compiles() {
  what=$1
  shift
  case_copy compiles "$what" "" "$@"
}

# refused WHAT PATTERN FLAG...: the compiler refuses the snippet with these
# flags, with an error whose message matches PATTERN.
refused() {
  what=$1 pattern=$2
  shift 2
  case_copy refused "$what" "$pattern" "$@"
}

# finish FLAG...: compiles every case in one run with the check's flags.
finish() {
  source=$work/cases.cpp
  grep '^[[:space:]]*#[[:space:]]*include' "$snippet" >"$source"
  grep -v '^[[:space:]]*#[[:space:]]*include' "$snippet" >"$work/body"
  n=0
  while [ $n -lt $cases ]; do
    n=$((n + 1))
    # The case's macros are defined under its file name, as the compiler
    # tells a value where its macro was defined; the copy keeps the
    # snippet's line numbers.
    printf '#line 1 "snippet-case%d.cpp"\n' $n >>"$source"
    cat "$work/defines$n" >>"$source"
    printf 'namespace snippet_case%d {\n#line 1\n' $n >>"$source"
    cat "$work/body" >>"$source"
    printf '}\n' >>"$source"
    sort -u "$work/macros" | sed 's/^/#undef /' >>"$source"
  done
  flags=
  for flag in "$@"; do
    case $flag in
      -D* | -U*) ;;
      *) flags="$flags $flag" ;;
    esac
  done
  # The check's flags are include paths and the like, one word each.
  # shellcheck disable=SC2086
  LC_ALL=C "$cxx" -std=c++20 -Wall -Wextra -Werror -fmax-errors=0 -fsyntax-only $flags -x c++ "$source" \
    >"$work/out" 2>&1
  n=0
  while IFS="$(printf '\t')" read -r kind what pattern; do
    n=$((n + 1))
    grep "^snippet-case$n\.cpp:" "$work/out" >"$work/out$n"
    if [ "$kind" = compiles ]; then
      if [ -s "$work/out$n" ]; then
        cat "$work/out$n"
        echo "FAIL: $what does not compile"
        failed=1
      fi
    elif ! grep -q ': error: ' "$work/out$n"; then
      echo "FAIL: $what compiles"
      failed=1
    elif ! grep ': error: ' "$work/out$n" | grep -q -- "$pattern"; then
      cat "$work/out$n"
      echo "FAIL: $what is refused, but not for '$pattern'"
      failed=1
    fi
  done <"$work/cases"
  # A diagnostic located in a header belongs to no case: the snippet's
  # includes or a case's expansion broke something the cases do not see.
  if grep -E '^[^ ].*:[0-9]+:[0-9]+: (error|warning):' "$work/out" | grep -qv '^snippet-case[0-9]*\.cpp:'; then
    cat "$work/out"
    echo "FAIL: a diagnostic outside the snippet"
    failed=1
  fi
  exit $failed
}
