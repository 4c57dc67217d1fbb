#!/usr/bin/env python3
"""Prints the byte ranges ("offset length", merged, sorted) a scan of IMAGE must read.
NTFS: the runs of the MFT's $DATA (record 0), from The Sleuth Kit's `istat -r IMAGE 0`.
FAT32 and exFAT: the first FAT and the clusters of the root folder and of every folder reached
from it, walked here from the boot sector (TSK's istat is far too slow on folders this big).
    scan_extents.py IMAGE"""
import re, struct, subprocess, sys
image = sys.argv[1]
f = open(image, "rb")
def pread(offset, length):
    f.seek(offset); return f.read(length)
boot = pread(0, 512)
ranges = []
if boot[3:11] == b"NTFS    ":
    sector, per_cluster = struct.unpack_from("<HB", boot, 11)
    cluster = sector * per_cluster
    text = subprocess.run(["istat", "-r", image, "0"], check=True, capture_output=True, text=True).stdout
    inside = False
    for line in text.splitlines():
        if line.startswith("Type:"):
            inside = line.startswith("Type: $DATA ")
        m = re.search(r"Starting address: (\d+), length: (\d+)", line)
        if inside and m:
            ranges.append((int(m.group(1)) * cluster, int(m.group(2)) * cluster))
elif boot[3:11] == b"EXFAT   ":
    fat_offset, fat_length, heap, count, root = struct.unpack_from("<IIIII", boot, 80)
    sector = 1 << boot[108]; cluster = sector << boot[109]
    fat = pread(fat_offset * sector, fat_length * sector)
    ranges.append((fat_offset * sector, fat_length * sector))
    def chain(first, length, contiguous):
        if contiguous:
            return list(range(first, first + max(1, -(-length // cluster))))
        out = []
        while 2 <= first < count + 2 and len(out) <= count:
            out.append(first); first = struct.unpack_from("<I", fat, first * 4)[0]
        return out
    todo = [chain(root, 0, False)]
    while todo:
        clusters = todo.pop()
        data = b"".join(pread(heap * sector + (c - 2) * cluster, cluster) for c in clusters)
        ranges += [(heap * sector + (c - 2) * cluster, cluster) for c in clusters]
        for at in range(0, len(data) - 64, 32):
            if data[at] == 0x85 and struct.unpack_from("<H", data, at + 4)[0] & 0x10 and data[at + 32] == 0xC0:
                flags = data[at + 33]; first, length = struct.unpack_from("<IQ", data, at + 52)
                if first >= 2: todo.append(chain(first, length, flags & 2))
else:
    sector, per_cluster, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
    fat_sectors, = struct.unpack_from("<I", boot, 36); root, = struct.unpack_from("<I", boot, 44)
    cluster = sector * per_cluster; heap = (reserved + fats * fat_sectors) * sector
    fat = pread(reserved * sector, fat_sectors * sector)
    ranges.append((reserved * sector, fat_sectors * sector))
    def chain(first):
        out = []
        while 2 <= first < 0x0FFFFFF8 and len(out) < len(fat) // 4:
            out.append(first); first = struct.unpack_from("<I", fat, first * 4)[0] & 0x0FFFFFFF
        return out
    todo = [chain(root)]
    while todo:
        clusters = todo.pop()
        data = b"".join(pread(heap + (c - 2) * cluster, cluster) for c in clusters)
        ranges += [(heap + (c - 2) * cluster, cluster) for c in clusters]
        for at in range(0, len(data), 32):
            e = data[at:at + 32]
            if e[0] in (0, 0xE5) or e[11] == 0x0F or not e[11] & 0x10 or e[0] == 0x2E: continue
            first = struct.unpack_from("<H", e, 20)[0] << 16 | struct.unpack_from("<H", e, 26)[0]
            if first >= 2: todo.append(chain(first))
ranges.sort(); merged = []
for offset, length in ranges:
    if merged and offset <= merged[-1][0] + merged[-1][1]:
        merged[-1][1] = max(merged[-1][1], offset + length - merged[-1][0])
    else: merged.append([offset, length])
for offset, length in merged: print(offset, length)
