#!/bin/sh
# check.sh SOURCE_DIR: no source outside the protocol, the coder, the tests,
# the benchmarks and the fuzz targets calls a generated value's free by hand
# (X_Free(&value), X_Free(pointer)); an OwnedValue or ReleaseValueBlock
# (protocol/OwnedValue.h) frees it. A free named as an owner's template
# argument is no call; the run-time's Value_Free of a block is no value's
# free.
cd "$1" || exit 1
found=$(grep -rnoE --include='*.cpp' --include='*.h' '\b[A-Za-z0-9_]+_Free[[:space:]]*\(' \
          --exclude-dir=protocol --exclude-dir=Lib --exclude-dir=tests --exclude-dir=bench \
          --exclude-dir=fuzz --exclude-dir='build*' --exclude-dir=.git . | grep -vE ':Value_Free[[:space:]]*\($')
if [ -n "$found" ]; then
  echo "$found"
  echo "FAIL: a generated value freed by hand"
  exit 1
fi
