#!/usr/bin/env bash
# Builds the FAT16 volume of the window tests with mkfs.fat and mtools (no mount).
# Usage: make_ui_image.sh OUTDIR  →  OUTDIR/ui-fat16.img
# Deleted files (all with long names, so a scan lists them under their own names):
#   /Photo.jpg 2000, /Notes.txt 1000, /Beach.jpeg 2500,
#   /Documents/Report.txt 3000, /Documents/Budget.wks 1500, /Documents/Paper.pdf 5000,
#   /Documents/Contemplation.doc 700,
#   /Old Stuff/Alpha.txt 400, /Old Stuff/Beta.doc 800   (the folder deleted with its files)
# plus live files in /Documents and /Pictures.
# The image is rebuilt only when this script changed since it was made.
set -euo pipefail

out=$1
image="$out/ui-fat16.img"
stamp="$out/ui-fat16.stamp"
version=$(sha1sum "$0" | cut -d' ' -f1)
if [[ -f "$image" && -f "$stamp" && "$(cat "$stamp")" == "$version" ]]; then exit 0; fi

export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC
mkdir -p "$out"
work=$(mktemp -d "$out/ui-build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Content: deterministic bytes of the given size; all times 2021-03-04 05:06 UTC.
make_file() {
  local path="$work/stage/$1" size=$2
  mkdir -p "$(dirname "$path")"
  head -c "$size" </dev/zero | tr '\0' "$(printf '\\%03o' $(( (size % 90) + 33 )))" >"$path"
  touch -d '2021-03-04 05:06:00' "$path"
}
make_file Photo.jpg 2000
make_file Notes.txt 1000
make_file Beach.jpeg 2500
make_file Readme.txt 300
make_file Documents/Report.txt 3000
make_file Documents/Budget.wks 1500
make_file Documents/Paper.pdf 5000
make_file Documents/Contemplation.doc 700
make_file Documents/Keep.txt 200
make_file "Old Stuff/Alpha.txt" 400
make_file "Old Stuff/Beta.doc" 800
make_file Pictures/Live.png 600

img="$work/ui-fat16.img"
mkfs.fat -C -F 16 -s 1 --invariant -n "UI TEST" "$img" 8192 >/dev/null
s="$work/stage"
mmd -i "$img" ::/Documents "::/Old Stuff" ::/Pictures
mcopy -m -i "$img" "$s/Photo.jpg" "$s/Notes.txt" "$s/Beach.jpeg" "$s/Readme.txt" ::/
mcopy -m -i "$img" "$s/Documents/"* ::/Documents/
mcopy -m -i "$img" "$s/Old Stuff/"* "::/Old Stuff/"
mcopy -m -i "$img" "$s/Pictures/"* ::/Pictures/
mdel -i "$img" ::/Photo.jpg ::/Notes.txt ::/Beach.jpeg
mdel -i "$img" ::/Documents/Report.txt ::/Documents/Budget.wks ::/Documents/Paper.pdf \
  ::/Documents/Contemplation.doc
mdeltree -i "$img" "::/Old Stuff"
mv "$img" "$image"
echo "$version" >"$stamp"
