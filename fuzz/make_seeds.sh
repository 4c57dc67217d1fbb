#!/usr/bin/env bash
# Rebuilds the committed seed corpora of fuzz/seeds/ (xz-compressed; run.sh unpacks them):
#   fat/     small FAT12, FAT16 and FAT32 volumes made with mkfs.fat and mtools (cut after
#            their first data clusters), the hostile-names image of the tests, the start of
#            the FAT16 demo volume, and crafted volumes from fuzz_seed_maker;
#   exfat/   a small exFAT volume made with mkfs.exfat and filled through exfat-fuse (root),
#            and the start of the exFAT test volume, both cut after their first clusters;
#   ntfs/    crafted NTFS volumes from fuzz_seed_maker and the start of the NTFS demo volume;
#   records/ file records framed for fuzz_ntfs_record; lznt1/ streams framed for fuzz_lznt1.
# Usage: fuzz/make_seeds.sh [BUILD_DIR]   (a fuzz build holding fuzz_seed_maker)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-fuzz}"
SEEDS="$ROOT/fuzz/seeds"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

m() { "$@" >/dev/null; }

"$BUILD/fuzz/fuzz_seed_maker" "$work/made"

# Text files of a given size, named after themselves.
text() { python3 -c "import sys; n=int(sys.argv[2]); l=(sys.argv[1]+'\n').encode(); sys.stdout.buffer.write((l*(n//len(l)+1))[:n])" "$1" "$2"; }

# A small tree on an image: live and deleted files, long and short names, a deleted folder.
fill() {
  local img=$1
  m mmd -i "$img" ::/DOCS "::/Old Stuff" "::/Old Stuff/Inner"
  text report 1500 > "$work/report.txt"
  text notes 700 > "$work/notes.txt"
  text inner 300 > "$work/inner.dat"
  text keep 200 > "$work/KEEP.TXT"
  m mcopy -i "$img" "$work/report.txt" "::/DOCS/Quarterly report.txt"
  m mcopy -i "$img" "$work/notes.txt" ::/DOCS/NOTES.TXT
  m mcopy -i "$img" "$work/KEEP.TXT" ::/KEEP.TXT
  m mcopy -i "$img" "$work/notes.txt" "::/Old Stuff/old notes.txt"
  m mcopy -i "$img" "$work/inner.dat" "::/Old Stuff/Inner/inner.dat"
  m mdel -i "$img" "::/DOCS/Quarterly report.txt" ::/DOCS/NOTES.TXT
  m mdeltree -i "$img" "::/Old Stuff"
}

mkdir -p "$work/fat" "$work/ntfs"
m mkfs.fat -C -F 12 --invariant "$work/fat/fat12.img" 64
fill "$work/fat/fat12.img"
m mkfs.fat -C -F 16 -s 1 --invariant "$work/fat16.img" 4200
fill "$work/fat16.img"
head -c $((96 * 1024)) "$work/fat16.img" > "$work/fat/fat16_start.img"
m mkfs.fat -C -F 32 -s 1 -f 1 --invariant "$work/fat32.img" 33792
fill "$work/fat32.img"
head -c $((176 * 1024)) "$work/fat32.img" > "$work/fat/fat32_start.img"
bash "$ROOT/tests/fixtures/make_hostile_fat_image.sh" "$work/fat/hostile_names.img"
xz -dc "$ROOT/demo/demo-fat16.img.xz" | head -c $((96 * 1024)) > "$work/fat/demo_fat16_start.img" || true

# exFAT: a small volume filled through an exfat-fuse mount (needs root), cut after its first
# clusters, and the start of the 4 KiB-cluster test volume.
mkdir -p "$work/exfat" "$work/mnt"
truncate -s 1M "$work/exfat.img"
m mkfs.exfat -b 4096 -c 512 "$work/exfat.img"
loop=$(losetup -f --show "$work/exfat.img")
mount.exfat-fuse "$loop" "$work/mnt" 2>/dev/null
mkdir -p "$work/mnt/DOCS" "$work/mnt/Old Stuff/Inner"
text report 1500 > "$work/mnt/DOCS/Quarterly report.txt"
text notes 700 > "$work/mnt/DOCS/notes 😀 across name entries.txt"
text keep 200 > "$work/mnt/KEEP.TXT"
text inner 300 > "$work/mnt/Old Stuff/Inner/inner.dat"
rm "$work/mnt/DOCS/Quarterly report.txt" "$work/mnt/DOCS/notes 😀 across name entries.txt"
rm -r "$work/mnt/Old Stuff"
umount "$work/mnt"
losetup -d "$loop"
head -c $((96 * 1024)) "$work/exfat.img" > "$work/exfat/exfat_start.img"
fixture=$(mktemp -d)
bash "$ROOT/tests/fixtures/make_exfat_image.sh" "$fixture" 4096
head -c $((256 * 1024)) "$fixture/exfat.img" > "$work/exfat/fixture_4k_start.img"
rm -rf "$fixture"

cp "$work/made/ntfs/"* "$work/ntfs/"
cp "$work/made/fat/"* "$work/fat/"
xz -dc "$ROOT/demo/demo-ntfs.img.xz" | head -c $((160 * 1024)) > "$work/ntfs/demo_ntfs_start.img" || true

rm -rf "$SEEDS"
for kind in fat exfat ntfs; do
  mkdir -p "$SEEDS/$kind"
  for f in "$work/$kind/"*; do xz -9 -c "$f" > "$SEEDS/$kind/$(basename "$f").xz"; done
done
for kind in records lznt1; do
  mkdir -p "$SEEDS/$kind"
  for f in "$work/made/$kind/"*; do xz -9 -c "$f" > "$SEEDS/$kind/$(basename "$f").xz"; done
done
du -sh "$SEEDS"
