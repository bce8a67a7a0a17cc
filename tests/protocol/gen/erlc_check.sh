#!/bin/sh
# Compiles the protocol's ASN.1 source with Erlang's aligned-PER compiler.
# Erlang's parser rejects '_' in names, so every '_' becomes '-' first.
set -eu
src=${1:-$(dirname "$0")/../../../protocol/asn1}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for f in "$src"/*.asn; do
    sed 's/_/-/g' "$f" > "$out/$(basename "$f")"
done
cd "$out"
for f in *.asn; do
    erlc -bper "$f"
done
echo "erlc: all modules compiled"
