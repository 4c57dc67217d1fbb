#!/usr/bin/env bash
# Carving against PhotoRec: a FAT32 volume (SIZE_MIB, 4 KiB clusters) filled with a few hundred
# files of the carved formats, made by real tools (tests/fixtures/make_carve_samples.sh and
# ffmpeg) among files of random bytes, then formatted: as it is (the root folder's later clusters
# still name many files) and with the old root folder's clusters zeroed too, so that carving is
# all that is left (…-noroot.img). On each,
#   vantrel-cli restore --deep IMAGE --to OUT      (the deep scan with carving, and the restore)
#   photorec /d OUT /cmd IMAGE partition_none,options,paranoid,fileopt,everything,enable,search
# are timed (page cache hot) and each side's files counted: byte-identical to an original, and
# false (identical to no file written: a wrong end, a piece of another file, a made-up type).
#   bench/carve_vs_photorec.sh [BUILD_DIR] [IMAGE_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(realpath -m "${1:-$ROOT/build}")"
IMAGES="$(realpath -m "${2:-$BUILD/bench-images}")"
CLI="$BUILD/cli/vantrel-cli"
SIZE_MIB="${SIZE_MIB:-1024}"
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1
mkdir -p "$IMAGES"
IMAGE="$IMAGES/bench-carve-fat32.img"
NOROOT="$IMAGES/bench-carve-fat32-noroot.img"
FILES="$IMAGES/carve-files"
OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

if [[ ! -f "$IMAGE" ]]; then
  rm -rf "$FILES" && mkdir -p "$FILES"
  "$ROOT/tests/fixtures/make_carve_samples.sh" "$OUT/samples"
  cp "$OUT/samples/"* "$FILES/"
  # Photos with grain (about 0.5 MB each), pictures, sound, archives and databases.
  ff -f lavfi -i "testsrc2=size=1280x960:rate=25,noise=alls=30:allf=t+u" -frames:v 240 -q:v 2 \
    "$FILES/photo%03d.jpg"
  ff -f lavfi -i "testsrc2=size=640x480:rate=25,noise=alls=10:allf=t+u" -frames:v 40 \
    "$FILES/screen%03d.png"
  for i in $(seq 1 20); do
    ff -f lavfi -i "sine=frequency=$((200 + i * 30)):duration=$((3 + i % 5))" "$FILES/tone$i.wav"
    ff -f lavfi -i "sine=frequency=$((300 + i * 30)):duration=$((5 + i % 7))" -c:a libmp3lame \
      "$FILES/song$i.mp3"
    ff -f lavfi -i "sine=frequency=$((400 + i * 30)):duration=$((2 + i % 3))" -c:a flac \
      "$FILES/take$i.flac"
  done
  for i in $(seq 1 10); do
    ff -f lavfi -i "testsrc=duration=$((1 + i % 3)):size=320x240:rate=15" -pix_fmt yuv420p \
      -c:v mpeg4 "$FILES/clip$i.mp4"
  done
  python3 - "$FILES" "$OUT" <<'PY'
import os, random, subprocess, sys, zipfile, gzip, sqlite3
files, work = sys.argv[1], sys.argv[2]
rng = random.Random(7)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(3000)]
def text(n):
    return ' '.join(rng.choice(words) for _ in range(n)).encode()
for i in range(20):
    with zipfile.ZipFile(os.path.join(files, f'bundle{i}.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
        for j in range(1 + i % 4):
            z.writestr(f'part{j}.txt', text(2000 + 500 * i))
    with gzip.GzipFile(os.path.join(files, f'log{i}.gz'), 'wb', mtime=0) as g:
        g.write(text(5000 + 1000 * i))
for i in range(10):
    db = sqlite3.connect(os.path.join(files, f'store{i}.sqlite'))
    db.execute('create table t(a, b)')
    db.executemany('insert into t values (?, ?)', [(k, text(20).decode()) for k in range(200 * (i + 1))])
    db.commit(); db.close()
PY
  # Between the files, data that is none of them, as a used disk holds.
  for i in $(seq 1 15); do head -c $((100000 + i * 37000)) /dev/urandom > "$FILES/noise$i.bin"; done
  rm -f "$IMAGE.tmp"
  mkfs.fat -C -F 32 -s 8 --invariant "$IMAGE.tmp" $((SIZE_MIB * 1024)) >/dev/null
  mcopy -Q -i "$IMAGE.tmp" "$FILES"/* ::/
  # The root folder's clusters, along the allocation table, before the format.
  python3 - "$IMAGE.tmp" > "$OUT/root-clusters" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    boot = f.read(512)
    bps, reserved, root = struct.unpack_from('<H', boot, 11)[0], struct.unpack_from('<H', boot, 14)[0], struct.unpack_from('<I', boot, 44)[0]
    cluster = root
    while 2 <= cluster < 0x0FFFFFF8:
        print(cluster)
        f.seek(reserved * bps + cluster * 4)
        cluster = struct.unpack('<I', f.read(4))[0] & 0x0FFFFFFF
PY
  mkfs.fat -F 32 -s 8 --invariant "$IMAGE.tmp" >/dev/null
  cp --sparse=always "$IMAGE.tmp" "$NOROOT.tmp"
  python3 - "$NOROOT.tmp" "$OUT/root-clusters" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    bps, spc, reserved, fats = struct.unpack_from('<H', boot, 11)[0], boot[13], struct.unpack_from('<H', boot, 14)[0], boot[16]
    data = (reserved + fats * struct.unpack_from('<I', boot, 36)[0]) * bps
    new_root = struct.unpack_from('<I', boot, 44)[0]
    for line in open(sys.argv[2]):
        cluster = int(line)
        if cluster != new_root:
            f.seek(data + (cluster - 2) * spc * bps)
            f.write(bytes(spc * bps))
PY
  mv "$NOROOT.tmp" "$NOROOT"
  mv "$IMAGE.tmp" "$IMAGE"
fi

# Wall seconds and processor seconds (user + system), from /usr/bin/time's "%e %U %S".
times() { python3 -c 'import sys; e, u, s = map(float, open(sys.argv[1]).read().split()[-3:]); print(f"{e} {u + s}")' "$1"; }
measure() { # IMAGE
local image=$1 ours peer
rm -rf "$OUT/vantrel" "$OUT/photorec"
cat "$image" >/dev/null # warm the page cache
/usr/bin/time -f "%e %U %S" -o "$OUT/ours.time" \
  "$CLI" restore --deep "$image" --to "$OUT/vantrel" >/dev/null 2>&1 || true
ours=$(times "$OUT/ours.time")
# PhotoRec draws its progress with curses, which needs a terminal type even when not shown.
mkdir -p "$OUT/photorec"
(cd "$OUT" && TERM="${TERM:-xterm}" /usr/bin/time -f "%e %U %S" -o "$OUT/peer.time" \
  photorec /d "$OUT/photorec/recup" /cmd "$image" \
  partition_none,options,paranoid,fileopt,everything,enable,search >/dev/null 2>&1) || true
peer=$(times "$OUT/peer.time")

python3 - "$FILES" "$OUT" $ours $peer "$(basename "$image")" <<'PY'
import hashlib, os, re, sys
files, out, image = sys.argv[1], sys.argv[2], sys.argv[7]
ours, ours_cpu, peer, peer_cpu = map(float, sys.argv[3:7])
def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()
originals, written = {}, set()
for name in os.listdir(files):
    d = digest(os.path.join(files, name))
    written.add(d)
    if not name.startswith('noise'):  # the random filler is no file of a carved format
        originals.setdefault(d, name)
def tally(top):
    same, false, carved = set(), 0, 0
    for folder, _, names in os.walk(top):
        for name in names:
            if name in ('report.xml', 'photorec.log'):
                continue
            d = digest(os.path.join(folder, name))
            if d in originals:
                carved += d not in same and re.fullmatch(r'f\d{7}\.\w+', name) is not None
                same.add(d)
            elif d not in written:
                false += 1
    return len(same), false, carved
v_same, v_false, v_carved = tally(os.path.join(out, 'vantrel'))
p_same, p_false, _ = tally(os.path.join(out, 'photorec'))
print(f"{image}: {len(originals)} files of carved formats")
print(f"{'':<10} {'seconds':>8} {'cpu s':>8} {'identical':>10} {'(carved)':>9} {'false':>6}")
print(f"{'vantrel':<10} {ours:8.2f} {ours_cpu:8.2f} {v_same:10d} {v_carved:9d} {v_false:6d}")
print(f"{'photorec':<10} {peer:8.2f} {peer_cpu:8.2f} {p_same:10d} {p_same:9d} {p_false:6d}")
print(f"speed-up: {peer / ours:.1f}x wall, {peer_cpu / max(ours_cpu, 0.01):.1f}x processor time")
PY
}
measure "$IMAGE"
measure "$NOROOT"
