#!/bin/sh
# check.sh CXX FLAG...: compiles snippet.cpp with the model's include paths,
# every case in one run (tests/common/compile_check.sh): each named field of the model
# takes its own names, never a bare number nor a name of another field.
. "$(dirname "$0")/../../../common/compile_check.sh"

compiles "the names" "$@"
refused "case 0 for a proceeding kind" "TProceedingKind" "$@" -DPROCEEDING=0
refused "a state compared with 2" "TTermState" "$@" -DSTATE=2
refused "a stream set to 3" "TMediaStream" "$@" -DSTREAM=3
refused "an activate variant of 3" "TActivateVariant" "$@" -DACTIVATE=3
refused "a modify variant of another field's name" "TModifyVariant" "$@" -DMODIFY=activateAnswer
refused "a request mode of 1" "TRequestMode" "$@" -DREQUEST_MODE=1
refused "a number kind of 2" "TNumberKind" "$@" -DNUMBER_KIND=2
refused "a termination kind compared with 1" "TTermKind" "$@" -DTERM_KIND=1
refused "an extended kind compared with 2" "TExtendedKind" "$@" -DEXTENDED_KIND=2
refused "a reference kind compared with 1" "TRefKind" "$@" -DREF_KIND=1
refused "a call state compared with 2" "TCallState" "$@" -DCALL_STATE=2
refused "a fax direction set to 1" "TFaxDirection" "$@" -DFAX=1
refused "a context state compared with 2" "TContextState" "$@" -DCONTEXT_STATE=2
refused "a trunk state compared with 0" "TTrunkState" "$@" -DTRUNK_STATE=0
refused "link.LapdState == 6" "TLapdState" "$@" -DLAPD_STATE=6
refused "an SS7 state compared with 5" "TSs7State" "$@" -DSS7_STATE=5
refused "a link kind compared with 1" "TLinkKind" "$@" -DLINK_KIND=1
refused "an extension board state compared with 1" "TExtBoardState" "$@" -DEXT_BOARD_STATE=1
refused "a board state compared with 2" "TBoardState" "$@" -DBOARD_STATE=2
refused "a build type compared with 1" "TBuildType" "$@" -DBUILD_TYPE=1
refused "a resource type set to 1" "TResourceType" "$@" -DRESOURCE_TYPE=1
finish "$@"
