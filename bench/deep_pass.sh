#!/usr/bin/env bash
# The deep pass against the raw read of the same image: a 2 GiB FAT32 volume (FS=exfat: an
# exFAT one, filled through exfat-fuse, so root) filled with FOLDERS folders of small files,
# then quick-formatted (so every file is lost), read by `dd bs=8M of=/dev/null` and by
# `vantrel-cli scan --deep`, side by side, page cache cold when the machine lets it be dropped
# (root), else hot (CACHE=hot: hot in any case). Also the peak memory of the deep scan over
# that of an empty volume, per lost file found.
#   [FS=fat32|exfat] bench/deep_pass.sh [BUILD_DIR] [IMAGE_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
IMAGES="${2:-$BUILD/bench-images}"
CLI="$BUILD/cli/vantrel-cli"
FOLDERS="${FOLDERS:-200}"
PER="${PER:-100}"
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1
mkdir -p "$IMAGES"
FS="${FS:-fat32}"
IMAGE="$IMAGES/bench-lost-$FS.img"
EMPTY="$IMAGES/bench-empty-$FS.img"
SIZE_KIB=$((2 * 1024 * 1024))

# An empty volume of the file system, 2 GiB, at path.
make_empty() {
  if [[ "$FS" == exfat ]]; then
    truncate -s "${SIZE_KIB}K" "$1"
    mkfs.exfat -c 4096 "$1" >/dev/null
  else
    mkfs.fat -C -F 32 -s 8 --invariant "$1" "$SIZE_KIB" >/dev/null
  fi
}

# Copies the folders of tree onto the volume at path.
fill() {
  if [[ "$FS" == exfat ]]; then
    local mnt="$IMAGES/mnt-lost" loop
    mkdir -p "$mnt"
    loop=$(losetup -f --show "$1")
    mount.exfat-fuse "$loop" "$mnt" 2>/dev/null
    cp -r "$2"/* "$mnt/"
    umount "$mnt"
    losetup -d "$loop"
    rmdir "$mnt"
  else
    mcopy -s -Q -i "$1" "$2"/* ::/
  fi
}

# The quick format with the same geometry.
reformat() {
  if [[ "$FS" == exfat ]]; then
    mkfs.exfat -c 4096 "$1" >/dev/null
  else
    mkfs.fat -F 32 -s 8 --invariant "$1" >/dev/null
  fi
}

if [[ ! -f "$IMAGE" ]]; then
  tree="$IMAGES/tree-lost"
  rm -rf "$tree" && mkdir -p "$tree"
  python3 - "$tree" "$FOLDERS" "$PER" <<'PY'
import os, sys
tree, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    folder = os.path.join(tree, f"folder{d:04d}")
    os.mkdir(folder)
    for f in range(per):
        name = f"file{d:04d}_{f:03d}.txt"
        with open(os.path.join(folder, name), "wb") as out:
            out.write(((name + " ") * (1 + (d * per + f) % 400)).encode())
PY
  rm -f "$IMAGE.tmp"
  make_empty "$IMAGE.tmp"
  fill "$IMAGE.tmp" "$tree"
  # Fill the rest with data that looks like nothing, as a used disk would.
  python3 - "$IMAGE.tmp" <<'PY'
import os, sys
size = os.path.getsize(sys.argv[1])
with open(sys.argv[1], 'r+b') as f:
    f.seek(size // 2)
    block = os.urandom(1 << 20)
    while f.tell() + len(block) <= size:
        f.write(block)
PY
  reformat "$IMAGE.tmp"
  rm -rf "$tree"
  mv "$IMAGE.tmp" "$IMAGE"
fi

cold() {
  sync
  if [[ "${CACHE:-}" != hot && -w /proc/sys/vm/drop_caches ]]; then echo 3 >/proc/sys/vm/drop_caches; fi
}
cache="hot"
[[ "${CACHE:-}" != hot && -w /proc/sys/vm/drop_caches ]] && cache="cold"

seconds() { # command...: wall seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.3f}')"
}

for run in 1 2 3; do
  cold
  dd_s=$(seconds dd if="$IMAGE" of=/dev/null bs=8M)
  cold
  deep_s=$(seconds "$CLI" scan --deep --format csv "$IMAGE")
  python3 -c "import sys; d,v=float(sys.argv[1]),float(sys.argv[2]); print(f'run $run ($cache cache): dd {d:.3f} s, deep scan {v:.3f} s, deep scan at {100*d/v:.0f}% of dd speed')" "$dd_s" "$deep_s"
done

# Memory: the deep scan of this image against that of an empty volume of the same size (a
# sparse image), so the read buffer and the program itself cancel out.
if [[ ! -f "$EMPTY" ]]; then
  make_empty "$EMPTY"
fi
found=$("$CLI" scan --deep --format csv "$IMAGE" 2>/dev/null | grep -c ',lost$' || true)
# (The command line exits with 1 when it finds nothing, as on the empty volume.)
peak_kib() { (/usr/bin/time -f "%M" "$CLI" scan --deep --format csv "$1" >/dev/null || true) 2>&1 | tail -1; }
empty_kib=$(peak_kib "$EMPTY")
deep_kib=$(peak_kib "$IMAGE")
python3 -c "import sys; f,e,d=int(sys.argv[1]),int(sys.argv[2]),int(sys.argv[3]); print(f'lost files found: {f}; peak memory of the deep scan {d} KiB, of an empty volume {e} KiB: {1024*(d-e)/max(f,1):.0f} bytes per lost file (the listing printed at the end included)')" "$found" "$empty_kib" "$deep_kib"
