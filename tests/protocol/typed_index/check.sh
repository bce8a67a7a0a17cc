#!/bin/sh
# check.sh CXX FLAG...: compiles snippet.cpp with the protocol's include
# paths: the type of a generated CHOICE index takes its alternatives' names
# only, and a switch over it names a missing alternative.
cxx=$1
shift
snippet=$(dirname "$0")/snippet.cpp
. "$(dirname "$0")/../../common/compile_cases.sh"

compiles "the enumerator, every alternative in the switch" "$@" -DINDEX_VALUE=MessageBody_term
refused "a bare position" "MessageBody_Alternative" "$@" -DINDEX_VALUE=2
refused "another CHOICE's enumerator" "MessageBody_Alternative" "$@" -DINDEX_VALUE=TermControl_command
refused "a switch without an alternative" "MessageBody_media" "$@" -DINDEX_VALUE=MessageBody_term -DDROP_MEDIA
exit $failed
