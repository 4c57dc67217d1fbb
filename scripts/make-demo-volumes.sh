#!/usr/bin/env bash
# Builds the bundled demo volumes: a FAT16 image (mkfs.fat + mtools), an NTFS image (mkntfs + an
# ntfs-3g mount) and an exFAT image (mkfs.exfat + an exfat-fuse mount), each holding live files
# and a mix of deleted ones, some intact and some overwritten. Writes demo/demo-fat16.img.xz,
# demo/demo-ntfs.img.xz, demo/demo-exfat.img.xz, demo/demo-contents.tsv and demo/README.md.
# Every deleted file is checked with The Sleuth Kit (fls, icat, istat) before anything is
# written to demo/.
#
# Usage: sudo scripts/make-demo-volumes.sh [OUTDIR [VOLUME...]]
#   OUTDIR defaults to demo/; VOLUME is fat16, ntfs or exfat (default: all three). A volume not
#   named is not rebuilt: its archive in OUTDIR is unpacked and checked again, so that the
#   contents list still covers every volume.
# Needs: dosfstools, mtools, ntfs-3g, exfatprogs, exfat-fuse, fuse3, sleuthkit, xz-utils,
# python3; root for the mounts.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Content, layout and checks of the demo volumes.
DEMO_PY="$ROOT/scripts/demo_volumes.py"
OUT="${1:-$ROOT/demo}"
VOLUMES=("${@:2}")
((${#VOLUMES[@]})) || VOLUMES=(fat16 ntfs exfat)

export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1
# mtools stamps new folders with this time (2025-01-06 08:00:00 UTC) instead of the clock.
export SOURCE_DATE_EPOCH=1736150400

FAT_KIB=12288       # 12 MiB, 2 KiB clusters: about 6,100 clusters, so FAT16
NTFS_SIZE=20M       # 4 KiB clusters
NTFS_SERIAL=5A17D3E0C0FFEE42
EXFAT_SIZE=16M      # 4 KiB clusters
EXFAT_SERIAL=DE3F0A7E

die() {
  echo "make-demo-volumes: $*" >&2
  exit 1
}

[[ "$(id -u)" -eq 0 ]] || die "run as root (the NTFS volume is filled through an ntfs-3g mount)"
[[ -e /dev/fuse ]] || die "/dev/fuse is missing"
for tool in mkfs.fat mmd mcopy mdel mdeltree mkntfs ntfslabel ntfs-3g mkfs.exfat \
  mount.exfat-fuse losetup fls icat istat xz python3 fallocate mountpoint; do
  command -v "$tool" >/dev/null || die "missing tool: $tool"
done

WORK="$(mktemp -d /tmp/vantrel-demo.XXXXXX)"
MNT="$WORK/mnt"
LOOP=""
cleanup() {
  if mountpoint -q "$MNT" 2>/dev/null; then
    umount "$MNT" || true
  fi
  [[ -z "$LOOP" ]] || losetup -d "$LOOP" || true
  rm -rf "$WORK"
}
trap cleanup EXIT


build_fat() {
  local image="$WORK/demo-fat16.img"
  mkdir -p "$WORK/stage"
  mkfs.fat -C -F 16 -s 4 -n "DEMO FAT16" --invariant "$image" "$FAT_KIB" >/dev/null
  python3 "$DEMO_PY" fat-build "$image" "$WORK/stage"
}

mount_ntfs() {
  ntfs-3g -o streams_interface=windows,compression "$1" "$MNT"
}

unmount() {
  sync
  umount "$MNT"
}

build_ntfs() {
  local image="$WORK/demo-ntfs.img"
  truncate -s "$NTFS_SIZE" "$image"
  mkntfs -F -Q -T -q -c 4096 -L "DEMO NTFS" "$image" >/dev/null 2>&1
  ntfslabel --new-serial="$NTFS_SERIAL" "$image" >/dev/null
  mkdir -p "$MNT"
  mount_ntfs "$image"
  python3 "$DEMO_PY" ntfs-fill "$MNT"
  unmount
  mount_ntfs "$image"
  python3 "$DEMO_PY" ntfs-free-victims "$MNT"
  unmount
  mount_ntfs "$image"
  python3 "$DEMO_PY" ntfs-overwrite "$MNT"
  unmount
  mount_ntfs "$image"
  python3 "$DEMO_PY" ntfs-delete "$MNT"
  unmount
  fallocate --dig-holes "$image"
}

# exfat-fuse needs a block device; each remount starts from the lowest free cluster.
mount_exfat() {
  mount.exfat-fuse "$LOOP" "$MNT" 2>/dev/null
}

build_exfat() {
  local image="$WORK/demo-exfat.img"
  truncate -s "$EXFAT_SIZE" "$image"
  mkfs.exfat -c 4096 -L "DEMO EXFAT" "$image" >/dev/null
  python3 "$DEMO_PY" exfat-serial "$image" "$EXFAT_SERIAL"
  LOOP="$(losetup -f --show "$image")"
  mkdir -p "$MNT"
  mount_exfat
  python3 "$DEMO_PY" exfat-fill "$MNT"
  unmount
  mount_exfat
  python3 "$DEMO_PY" exfat-overwrite "$MNT"
  unmount
  mount_exfat
  python3 "$DEMO_PY" exfat-delete "$MNT"
  unmount
  losetup -d "$LOOP"
  LOOP=""
  fallocate --dig-holes "$image"
}

wanted() {
  [[ " ${VOLUMES[*]} " == *" $1 "* ]]
}

mkdir -p "$OUT"
for kind in fat16 ntfs exfat; do
  if wanted "$kind"; then
    "build_${kind/16/}"
  else
    xz -dc "$OUT/demo-$kind.img.xz" >"$WORK/demo-$kind.img"
  fi
done

manifest="$WORK/demo-contents.tsv"
printf 'image\tpath\tlisted_as\tsize\tsha256\tstate\tstatus\n' >"$manifest"
for kind in fat16 ntfs exfat; do
  python3 "$DEMO_PY" check "$kind" "$WORK/demo-$kind.img" "$manifest"
done

for kind in "${VOLUMES[@]}"; do
  name="demo-$kind"
  xz -9e -T1 -c "$WORK/$name.img" >"$WORK/$name.img.xz"
  mv -f "$WORK/$name.img.xz" "$OUT/$name.img.xz"
done
mv -f "$manifest" "$OUT/demo-contents.tsv"
NTFS_SERIAL="$NTFS_SERIAL" EXFAT_SERIAL="$EXFAT_SERIAL" python3 "$DEMO_PY" readme "$OUT" "$OUT/demo-contents.tsv"
ls -l "$OUT"
