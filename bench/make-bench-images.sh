#!/usr/bin/env bash
# Builds the benchmark images once (cached in DIR): NTFS volumes of about 20,000, 200,000 and
# 1,000,000 files in folders of 100, half of them deleted (the growth series), a FAT32 volume with
# 100,000 files in 1,000 folders, half of them deleted, and an exFAT volume of the same shape.
# Needs root for the ntfs-3g and exfat-fuse mounts. The million-file volume takes a quarter of an
# hour or more; SKIP_1M=1 leaves it out.
set -euo pipefail
DIR="${1:?usage: make-bench-images.sh DIR}"
mkdir -p "$DIR"
exec 9>"$DIR/.lock" # one builder at a time; a second caller waits for the first
flock 9
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1

# Writes a tree of FOLDERS folders with PER files each under ROOT through the ordinary file calls,
# every other file named "gone..." (file i holds a few hundred bytes naming itself); with
# --delete, removes the "gone" files afterwards.
FILL_TREE=$(
  cat <<'PY'
import os, sys
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
delete = len(sys.argv) > 4 and sys.argv[4] == "--delete"
width = max(4, len(str(folders - 1)))
def name_of(d, f):
    return f"{'gone' if f % 2 else 'keep'}{d:0{width}d}_{f:03d}.txt"
def folder_of(d):
    return os.path.join(root, f"dir{d:0{width}d}")
for d in range(folders):
    folder = folder_of(d)
    os.mkdir(folder)
    for f in range(per):
        name = name_of(d, f)
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, (f"{name} " * (1 + (d * per + f) % 40)).encode())
        os.close(fd)
if delete:
    for d in range(folders):
        for f in range(1, per, 2):
            os.unlink(os.path.join(folder_of(d), name_of(d, f)))
PY
)

# A tree on the local disk, to be copied onto a volume whose own tools need one.
make_tree() {
  local tree="$1" folders="$2" per="$3"
  rm -rf "$tree" && mkdir -p "$tree"
  python3 -c "$FILL_TREE" "$tree" "$folders" "$per"
}

# NAME FOLDERS PER SIZE: an NTFS volume filled straight through an ntfs-3g mount, the "gone"
# files deleted.
build_ntfs() {
  local image="$DIR/$1" folders="$2" per="$3" size="$4" mnt="$DIR/mnt"
  [[ -f "$image" ]] && return
  rm -f "$image.tmp"
  truncate -s "$size" "$image.tmp"
  mkntfs -F -Q -q -c 4096 "$image.tmp" >/dev/null 2>&1
  mkdir -p "$mnt"
  ntfs-3g -o noatime "$image.tmp" "$mnt"
  python3 -c "$FILL_TREE" "$mnt" "$folders" "$per" --delete
  sync
  umount "$mnt"
  fallocate --dig-holes "$image.tmp" 2>/dev/null || true
  mv "$image.tmp" "$image"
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

build_ntfs bench-ntfs-20k.img 200 100 256M
build_ntfs bench-ntfs.img 2000 100 1G
[[ "${SKIP_1M:-0}" == 1 ]] || build_ntfs bench-ntfs-1m.img 10000 100 4G
build_fat32
build_exfat
ls -l "$DIR"/*.img
