#!/bin/sh
# check.sh SOURCE_DIR: no source outside the protocol, the coder, the tests,
# the benchmarks and the fuzz targets frees a generated value by hand
# (X_Free(&value)); an OwnedValue (protocol/OwnedValue.h) frees it. The
# run-time's Value_Free of a block is no value's free.
cd "$1" || exit 1
found=$(grep -rnE --include='*.cpp' --include='*.h' '\b[A-Za-z0-9_]+_Free\(&' \
          --exclude-dir=protocol --exclude-dir=Lib --exclude-dir=tests --exclude-dir=bench \
          --exclude-dir=fuzz --exclude-dir='build*' --exclude-dir=.git . | grep -v '\bValue_Free(&')
if [ -n "$found" ]; then
  echo "$found"
  echo "FAIL: a generated value freed by hand"
  exit 1
fi
