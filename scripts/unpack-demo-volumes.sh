#!/usr/bin/env bash
# Unpacks the bundled demo volumes (demo/*.img.xz) into DESTDIR as demo-fat16.img,
# demo-ntfs.img and demo-exfat.img. An image that is already newer than its archive is left
# alone.
set -euo pipefail

if [[ $# -ne 1 || -z "$1" ]]; then
  echo "usage: $0 DESTDIR" >&2
  exit 2
fi

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEST="$1"
mkdir -p "$DEST"

for name in demo-fat16 demo-ntfs demo-exfat; do
  archive="$ROOT/demo/$name.img.xz"
  image="$DEST/$name.img"
  if [[ ! -f "$archive" ]]; then
    echo "$0: missing $archive" >&2
    exit 1
  fi
  if [[ -f "$image" && "$image" -nt "$archive" ]]; then
    continue
  fi
  # Decompress beside the target and rename, so an interrupted run never leaves a short image
  # that looks up to date.
  partial="$(mktemp "$DEST/.$name.XXXXXX")"
  if ! xz -dc "$archive" >"$partial"; then
    rm -f "$partial"
    echo "$0: cannot decompress $archive" >&2
    exit 1
  fi
  chmod 0644 "$partial"
  mv -f "$partial" "$image"
done
