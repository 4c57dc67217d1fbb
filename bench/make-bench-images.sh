#!/usr/bin/env bash
# Builds the benchmark images once (cached in DIR): an NTFS volume with about 200,000 files in
# 2,000 folders, half of them deleted, and a FAT32 volume with 100,000 files in 1,000 folders,
# half of them deleted, and an exFAT volume of the same shape. Needs root for the ntfs-3g and
# exfat-fuse mounts.
set -euo pipefail
DIR="${1:?usage: make-bench-images.sh DIR}"
mkdir -p "$DIR"
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1

# A tree of FOLDERS folders with PER files each, every other one named "gone..." (those get
# deleted); file i holds a few hundred bytes naming itself.
make_tree() {
  local tree="$1" folders="$2" per="$3"
  rm -rf "$tree" && mkdir -p "$tree"
  python3 - "$tree" "$folders" "$per" <<'PY'
import os, sys
tree, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    folder = os.path.join(tree, f"dir{d:04d}")
    os.mkdir(folder)
    for f in range(per):
        name = f"{'gone' if f % 2 else 'keep'}{d:04d}_{f:03d}.txt"
        body = (f"{name} " * (1 + (d * per + f) % 40)).encode()
        with open(os.path.join(folder, name), "wb") as out:
            out.write(body)
PY
}

build_ntfs() {
  local image="$DIR/bench-ntfs.img" mnt="$DIR/mnt" tree="$DIR/tree-ntfs"
  [[ -f "$image" ]] && return
  make_tree "$tree" 2000 100
  truncate -s 1G "$image.tmp"
  mkntfs -F -Q -q -c 4096 "$image.tmp" >/dev/null 2>&1
  mkdir -p "$mnt"
  ntfs-3g "$image.tmp" "$mnt"
  (cd "$tree" && tar -cf - .) | (cd "$mnt" && tar -xf -)
  sync
  find "$mnt" -name 'gone*' -delete
  sync
  umount "$mnt"
  fallocate --dig-holes "$image.tmp" 2>/dev/null || true
  mv "$image.tmp" "$image"
  rm -rf "$tree"
}

build_fat32() {
  local image="$DIR/bench-fat32.img" tree="$DIR/tree-fat"
  [[ -f "$image" ]] && return
  make_tree "$tree" 1000 100
  rm -f "$image.tmp"
  mkfs.fat -C -F 32 -s 8 --invariant "$image.tmp" 1048576 >/dev/null
  mcopy -s -Q -i "$image.tmp" "$tree"/* ::/
  local targets=()
  for d in "$tree"/*; do targets+=("::/$(basename "$d")/gone*"); done
  mdel -i "$image.tmp" "${targets[@]}"
  mv "$image.tmp" "$image"
  rm -rf "$tree"
}

build_exfat() {
  local image="$DIR/bench-exfat.img" mnt="$DIR/mnt-exfat" tree="$DIR/tree-exfat" loop
  [[ -f "$image" ]] && return
  make_tree "$tree" 1000 100
  truncate -s 1G "$image.tmp"
  mkfs.exfat -c 4096 "$image.tmp" >/dev/null
  mkdir -p "$mnt"
  loop=$(losetup -f --show "$image.tmp")
  mount.exfat-fuse "$loop" "$mnt" 2>/dev/null
  (cd "$tree" && tar -cf - .) | (cd "$mnt" && tar -xf -)
  sync
  find "$mnt" -name 'gone*' -delete
  sync
  umount "$mnt"
  losetup -d "$loop"
  fallocate --dig-holes "$image.tmp" 2>/dev/null || true
  mv "$image.tmp" "$image"
  rm -rf "$tree"
}

build_ntfs
build_fat32
build_exfat
ls -l "$DIR"/*.img
