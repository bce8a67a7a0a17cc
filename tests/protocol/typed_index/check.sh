#!/bin/sh
# check.sh CXX FLAG...: compiles snippet.cpp with the protocol's include
# paths, every case in one run (tests/common/compile_check.sh). A refused
# case must be refused because the compiler names the index or item type or
# the missing alternative; the snippet with the enumerators and every
# alternative compiles.
. "$(dirname "$0")/../../common/compile_check.sh"

compiles "the enumerators, every alternative in the switch" "$@"
refused "a bare position" "MessageBody_Alternative" "$@" -DINDEX_VALUE=2
refused "another CHOICE's enumerator" "MessageBody_Alternative" "$@" -DINDEX_VALUE=TermControl_command
refused "index == 2" "operand types are .*MessageBody_Alternative.* and .*int" "$@" -DCOMPARED=2
refused "case 0 over the index" "convert .*int.* to .*MessageBody_Alternative" "$@" -DFIRST_CASE=0
refused "another CHOICE's count for the index" "MessageBody_Alternative.*TermCommand_Alternative" "$@" \
  -DOTHER_COUNT=TermCommand_AlternativeCount
refused "CallState s; s == 2" "operand types are .*CallState.* and .*int" "$@" -DCALL_STATE=2
refused "another ENUMERATED type's item" "operand types are .*CallState.* and .*Stream" "$@" -DCALL_STATE=Stream_both
refused "a switch without an alternative" "MessageBody_media" "$@" -DDROP_MEDIA
finish "$@"
