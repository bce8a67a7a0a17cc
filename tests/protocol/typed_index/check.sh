#!/bin/sh
# check.sh CXX FLAG...: compiles snippet.cpp with the protocol's include
# paths, every case in one run (tests/common/compile_check.sh). A refused case must
# be refused because the compiler names the index type or the missing
# alternative; the snippet with the enumerator and every alternative
# compiles.
. "$(dirname "$0")/../../common/compile_check.sh"

compiles "the enumerator, every alternative in the switch" "$@" -DINDEX_VALUE=MessageBody_term
refused "a bare position" "MessageBody_Alternative" "$@" -DINDEX_VALUE=2
refused "another CHOICE's enumerator" "MessageBody_Alternative" "$@" -DINDEX_VALUE=TermControl_command
refused "a switch without an alternative" "MessageBody_media" "$@" -DINDEX_VALUE=MessageBody_term -DDROP_MEDIA
finish "$@"
