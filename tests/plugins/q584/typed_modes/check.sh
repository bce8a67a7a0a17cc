#!/bin/sh
# check.sh CXX FLAG...: compiles snippet.cpp with the Q584 plug-in's include
# paths, every case in one run (tests/common/compile_check.sh). Each case is the
# snippet with every value by its name but one (the later definition of a
# macro wins), refused because the compiler names the mode or state type
# that the bare value is not.
. "$(dirname "$0")/../../../common/compile_check.sh"

named="-DMODEM_MODE=TModemMessageMode::FaxProgress -DVOICE_MODE=Failed(TVoiceOperationMode::VoiceConnect)
       -DTERM_TABLE=TNodeTermTable::Outgoing -DLOCK_MODE=TLockMode::TakesIncomingCalls -DFAX_MODE=TFaxMode::Receive
       -DNODE_STATE=nsIdle -DCONNECTION_KIND=ckNone -DLINK_KIND=LinkKindISDN -DLAPD_STATE=kLapdStateTimer1Recovery
       -DSS7_STATE=kSs7StateWorked -DTRUNK_STATE=kTrunkStateNormal -DFXS_STATE=kExtBoardActive
       -DJOINED_KIND=ckNodes -DISDN_TYPE=isdnTypeNational"

# $named unquoted: one flag a word.
compiles "every value by its name" "$@" $named
refused "a bare mode number to the modem builder" "convert .*int.* to .*TModemMessageMode" "$@" $named \
  -UMODEM_MODE -DMODEM_MODE=4
refused "a command mode to the modem builder" "convert .*TModemCommandMode.* to .*TModemMessageMode" "$@" $named \
  -UMODEM_MODE -DMODEM_MODE=TModemCommandMode::FaxSetUp
refused "a bare failed voice mode" "convert .*int.* to .*TVoiceOperationMode" "$@" $named \
  -UVOICE_MODE -DVOICE_MODE=128
refused "entry.TermTable == 2" "operand types are .*TNodeTermTable.* and .*int" "$@" $named \
  -UTERM_TABLE -DTERM_TABLE=2
refused "entry.LockMode != 2" "operand types are .*TLockMode.* and .*int" "$@" $named -ULOCK_MODE -DLOCK_MODE=2
refused "entry.FaxMode == 1" "operand types are .*TFaxMode.* and .*int" "$@" $named -UFAX_MODE -DFAX_MODE=1
refused "entry.State == 0" "operand types are .*TNodeState.* and .*int" "$@" $named -UNODE_STATE -DNODE_STATE=0
refused "entry.ConnectionKind = 0" "convert .*int.* to .*TContextKind" "$@" $named \
  -UCONNECTION_KIND -DCONNECTION_KIND=0
refused "a link's kind compared with 0" "operand types are .*TLinkKind.* and .*int" "$@" $named \
  -ULINK_KIND -DLINK_KIND=0
refused "a link's LAPD state compared with 7" "operand types are .*TLapdState.* and .*int" "$@" $named \
  -ULAPD_STATE -DLAPD_STATE=7
refused "a link's SS7 state compared with 5" "operand types are .*TSs7State.* and .*int" "$@" $named \
  -USS7_STATE -DSS7_STATE=5
refused "a link's LAPD state compared with an SS7 state" "operand types are .*TLapdState.* and .*TSs7State" "$@" \
  $named -ULAPD_STATE -DLAPD_STATE=kSs7StateWorked
refused "a trunk's state compared with 0" "operand types are .*TTrunkState.* and .*int" "$@" $named \
  -UTRUNK_STATE -DTRUNK_STATE=0
refused "a board slot's state compared with 1" "operand types are .*TExtBoardState.* and .*int" "$@" $named \
  -UFXS_STATE -DFXS_STATE=1
refused "entry.ConnectionKind == 2" "operand types are .*TContextKind.* and .*int" "$@" $named \
  -UJOINED_KIND -DJOINED_KIND=2
refused "a port command's ISDN type set from a bare number" "convert .*int.* to .*TIsdnNumberType" "$@" $named \
  -UISDN_TYPE -DISDN_TYPE=2
finish "$@"
