#!/usr/bin/env python3
"""Content, layout and checks of the demo volumes."""
import datetime
import hashlib
import io
import math
import os
import random
import re
import struct
import subprocess
import sys
import zipfile

# ---------------------------------------------------------------- content makers

EN_WORDS = """the a our this next each new old final draft team client office project budget
report invoice meeting schedule review plan figure table summary contract supplier order payment
quarter month week sales costs travel training support service update result target growth risk
issue action owner deadline approval request proposal agreement delivery estimate forecast
analysis customer partner market product release version feature test backup server storage
network archive folder document spreadsheet presentation was is will be should must can has have
agreed noted discussed approved moved increased reduced checked sent received prepared expected
and or but with for from to in on at by after before during about above below""".split()

RU_WORDS = """отчёт месяц май план бюджет продажи клиент договор оплата поставка склад итог
рост расходы доходы проект встреча команда офис задача срок решение письмо заказ счёт выручка
квартал неделя прогноз анализ результат был была были будет нужно можно согласовано проверено
отправлено получено и или но для по в на с к от до после перед""".split()

def rng_for(label):
    return random.Random(int.from_bytes(hashlib.sha256(label.encode()).digest()[:8], "little"))


def sentence(rng, words):
    text = " ".join(rng.choice(words) for _ in range(rng.randint(6, 16)))
    return text[0].upper() + text[1:] + rng.choice(".....!?")


def wrap(text, width=76):
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}" if line else word
    lines.append(line)
    return "\n".join(lines)


def prose(label, size, words=EN_WORDS, title=None):
    """Numbered paragraphs of made-up sentences, cut to exactly size bytes of UTF-8."""
    rng = rng_for(label)
    parts = []
    if title:
        parts.append(f"{title}\n{'=' * len(title)}\n")
    number = 1
    while len("\n".join(parts).encode()) < size:
        body = " ".join(sentence(rng, words) for _ in range(rng.randint(3, 7)))
        parts.append(wrap(f"{number}. {body}") + "\n")
        number += 1
    # Never cut a UTF-8 sequence in two: end on a whole character, padded with blanks.
    data = "\n".join(parts).encode()[:size - 1].decode("utf-8", "ignore").encode()
    return data.ljust(size - 1, b" ") + b"\n"


def tiny_text(text):
    return text.encode()


def budget_csv(label, rows):
    rng = rng_for(label)
    lines = ["Month;Category;Planned;Actual;Note"]
    categories = ["Rent", "Salaries", "Travel", "Software", "Hardware", "Training", "Marketing"]
    for row in range(rows):
        month = datetime.date(2025, 1 + row % 12, 1).strftime("%B")
        category = categories[row % len(categories)]
        planned = rng.randint(5, 400) * 100
        actual = planned + rng.randint(-40, 60) * 25
        lines.append(f"{month};{category};{planned};{actual};{sentence(rng, EN_WORDS)}")
    return ("\n".join(lines) + "\n").encode()


def pdf_document(label, size, title):
    """A small well-formed PDF with one page of text; the text stream fills it to about size."""
    rng = rng_for(label)
    lines = [title]
    body = b""
    while True:
        text_ops = ["BT", "/F1 11 Tf", "14 TL", "56 780 Td"]
        for line in lines:
            safe = line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
            text_ops.append(f"({safe}) '")
        text_ops.append("ET")
        body = ("\n".join(text_ops) + "\n").encode("latin-1")
        if len(body) + 700 >= size:
            break
        lines.append(sentence(rng, EN_WORDS))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(body) + body + b"endstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Title (%s) /Producer (Vantrel demo builder) >>" % title.encode("latin-1"),
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, obj in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + obj + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def word_document(label, size, title):
    """Not a real Word file: the compound-file signature, a padded header and UTF-16 text."""
    header = bytearray(512)
    header[0:8] = bytes.fromhex("d0cf11e0a1b11ae1")
    struct.pack_into("<HHH", header, 24, 0x3E, 0x03, 0xFFFE)
    struct.pack_into("<H", header, 30, 9)
    text = prose(label, max(1, (size - 512) // 2), title=title).decode()
    data = bytes(header) + text.encode("utf-16-le")
    return data.ljust(size, b"\0")[:size]


def zip_archive(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_STORED) as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 12, 30, 17, 45, 0))
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
    return buffer.getvalue()


def mp3_like(label, size, title):
    """An ID3v2 tag followed by MPEG-1 layer III frame headers and low-entropy filler."""
    rng = rng_for(label)
    frame = b"TIT2" + struct.pack(">IH", len(title.encode()) + 1, 0) + b"\x00" + title.encode()
    tag = b"ID3\x03\x00\x00" + bytes(((len(frame) >> s) & 0x7F for s in (21, 14, 7, 0))) + frame
    out = bytearray(tag)
    phase = 0
    while len(out) < size:
        out += b"\xff\xfb\x90\x64"
        for _ in range(413):
            phase += rng.randint(1, 3)
            out.append(int(127 + 100 * math.sin(phase / 9)) & 0xFF)
    return bytes(out[:size])


def server_log(label, size, month):
    rng = rng_for(label)
    paths = ["/", "/login", "/reports/q1", "/api/orders", "/static/logo.png", "/api/stock"]
    lines, total, second = [], 0, 0
    while total < size:
        second += rng.randint(1, 40)
        stamp = datetime.datetime(2025, month, 1) + datetime.timedelta(seconds=second)
        level = rng.choice(["INFO"] * 8 + ["WARN", "ERROR"])
        line = (f"{stamp:%Y-%m-%d %H:%M:%S} {level:5} 10.0.{rng.randint(0, 9)}.{rng.randint(2, 250)}"
                f" GET {rng.choice(paths)} {rng.choice([200, 200, 200, 304, 404, 500])}"
                f" {rng.randint(3, 900)} ms\n")
        lines.append(line)
        total += len(line)
    return "".join(lines).encode()[:size]


def disk_image_extents(label):
    """Extents of a sparse virtual-disk file: 64 KiB at 0 and at 1 MiB, a hole between them."""
    first = bytearray(prose(label + "/boot", 65536, title="VDISK header"))
    first[510:512] = b"\x55\xaa"
    second = prose(label + "/tail", 65536, title="VDISK journal")
    return [(0, bytes(first)), (1 << 20, second)], (1 << 20) + 65536


def playlist(entries):
    lines = ["#EXTM3U"]
    for seconds, name in entries:
        lines += [f"#EXTINF:{seconds},{name}", f"{name}.mp3"]
    return ("\n".join(lines) + "\n").encode()


# ---------------------------------------------------------------- a tiny baseline JPEG encoder

ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34,
          27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37,
          44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57,
          69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55,
          64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100,
          103, 99]
CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99,
            99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32
DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], bytes(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], bytes(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], bytes.fromhex(
    "01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a"
    "25262728292a3435363738393a434445464748494a535455565758595a636465666768696a73747576777879"
    "7a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9"
    "cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa"))
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], bytes.fromhex(
    "000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f117"
    "18191a262728292a35363738393a434445464748494a535455565758595a636465666768696a737475767778"
    "797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7"
    "c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa"))
COS = [[math.cos((2 * x + 1) * u * math.pi / 16) * (math.sqrt(0.125) if u == 0 else 0.5)
        for x in range(8)] for u in range(8)]


def huffman_codes(table):
    bits, values = table
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(bits[length - 1]):
            codes[values[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def put(self, code, length):
        self.acc = (self.acc << length) | (code & ((1 << length) - 1))
        self.count += length
        while self.count >= 8:
            byte = (self.acc >> (self.count - 8)) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
            self.count -= 8
        self.acc &= (1 << self.count) - 1

    def flush(self):
        if self.count:
            self.put((1 << (8 - self.count)) - 1, 8 - self.count)


def quant_table(base, quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [min(255, max(1, (q * scale + 50) // 100)) for q in base]


def fdct(block):
    rows = [[sum(block[y * 8 + x] * COS[u][x] for x in range(8)) for u in range(8)]
            for y in range(8)]
    return [sum(rows[y][u] * COS[v][y] for y in range(8)) for v in range(8) for u in range(8)]


def magnitude(value):
    length = abs(value).bit_length()
    return length, (value if value >= 0 else value + (1 << length) - 1)


def encode_block(writer, block, quant, previous_dc, dc_codes, ac_codes):
    coefficients = fdct([p - 128 for p in block])
    zz = [int(round(coefficients[ZIGZAG[i]] / quant[ZIGZAG[i]])) for i in range(64)]
    length, bits = magnitude(zz[0] - previous_dc)
    writer.put(*dc_codes[length])
    if length:
        writer.put(bits, length)
    run = 0
    for k in range(1, 64):
        if zz[k] == 0:
            run += 1
            continue
        while run > 15:
            writer.put(*ac_codes[0xF0])
            run -= 16
        length, bits = magnitude(zz[k])
        writer.put(*ac_codes[(run << 4) | length])
        writer.put(bits, length)
        run = 0
    if run:
        writer.put(*ac_codes[0x00])
    return zz[0]


def jpeg(width, height, pixel, quality, comment):
    """Baseline JFIF, 4:4:4, standard tables; width and height multiples of 8."""
    quants = [quant_table(LUMA_Q, quality), quant_table(CHROMA_Q, quality)]
    codes = [(huffman_codes(DC_LUMA), huffman_codes(AC_LUMA)),
             (huffman_codes(DC_CHROMA), huffman_codes(AC_CHROMA))]
    writer = BitWriter()
    previous = [0, 0, 0]
    for by in range(0, height, 8):
        for bx in range(0, width, 8):
            planes = [[], [], []]
            for y in range(by, by + 8):
                for x in range(bx, bx + 8):
                    r, g, b = pixel(x, y)
                    planes[0].append(0.299 * r + 0.587 * g + 0.114 * b)
                    planes[1].append(-0.168736 * r - 0.331264 * g + 0.5 * b + 128)
                    planes[2].append(0.5 * r - 0.418688 * g - 0.081312 * b + 128)
            for c in range(3):
                table = 0 if c == 0 else 1
                previous[c] = encode_block(writer, planes[c], quants[table], previous[c],
                                           *codes[table])
    writer.flush()

    def segment(marker, payload):
        return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload

    out = bytearray(b"\xff\xd8")
    out += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x48\x00\x48\x00\x00")
    out += segment(0xFE, comment.encode())
    out += segment(0xDB, b"\x00" + bytes(quants[0][ZIGZAG[i]] for i in range(64)) +
                   b"\x01" + bytes(quants[1][ZIGZAG[i]] for i in range(64)))
    out += segment(0xC0, struct.pack(">BHHB", 8, height, width, 3) +
                   bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]))
    for table_id, (bits, values) in ((0x00, DC_LUMA), (0x10, AC_LUMA), (0x01, DC_CHROMA),
                                     (0x11, AC_CHROMA)):
        out += segment(0xC4, bytes([table_id]) + bytes(bits) + values)
    out += segment(0xDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    out += writer.out + b"\xff\xd9"
    return bytes(out)


def clamp(v):
    return max(0, min(255, int(v)))


def sunset(x, y):
    if y < 44:
        return (clamp(250 - y), clamp(120 + y * 2), clamp(90 + y))
    if y < 48 and abs(x - 64) < 14:
        return (255, 220, 120)
    wave = 12 * math.sin(x / 5 + y / 3)
    return (clamp(30 + wave), clamp(80 + y / 2 + wave), clamp(150 + wave))


def mountains(x, y):
    ridge = 30 + 14 * math.sin(x / 11) + 6 * math.sin(x / 3.7)
    if y < ridge:
        return (clamp(120 + y), clamp(170 + y), 235)
    snow = y < ridge + 5
    return (235, 235, 240) if snow else (clamp(60 + x / 3), clamp(110 - y / 4), 70)


def flowers(x, y):
    cx, cy = (x % 40) - 20, (y % 40) - 20
    petal = math.hypot(cx, cy) < 8 + 4 * math.cos(5 * math.atan2(cy, cx))
    if petal:
        return (clamp(220 + x / 8), clamp(60 + y / 3), 120)
    return (clamp(40 + y / 4), clamp(140 + 20 * math.sin(x / 6)), 50)


def diagram(x, y):
    grid = x % 16 == 0 or y % 16 == 0
    box = 24 <= x < 72 and 16 <= y < 48
    if grid:
        return (200, 210, 230)
    return (40, 90, 200) if box else (250, 250, 250)


# ---------------------------------------------------------------- the two volumes


class Item:
    """One file of a demo volume. fate: live, deleted, overwritten (deleted, then its clusters
    written over), folder (deleted with its folder), reused (deleted, record taken over)."""

    def __init__(self, path, make, fate="live", when="2025-01-06 08:00", short=False,
                 sparse=False, status=None):
        self.path = path
        self.make = make
        self.fate = fate
        # The status a scan should show: every deleted file is meant to be intact unless said.
        self.status = status if status is not None else (
            100 if fate in ("deleted", "folder") else None)
        self.when = when
        self.short = short
        self.sparse = sparse
        self._data = None

    def extents(self):
        if self.sparse:
            return self.make()
        data = self.data()
        return [(0, data)], len(data)

    def data(self):
        if self._data is None:
            if self.sparse:
                extents, size = self.make()
                content = bytearray(size)
                for offset, chunk in extents:
                    content[offset:offset + len(chunk)] = chunk
                self._data = bytes(content)
            else:
                self._data = self.make()
        return self._data

    def epoch(self):
        return int(datetime.datetime.strptime(self.when, "%Y-%m-%d %H:%M").replace(
            tzinfo=datetime.timezone.utc).timestamp())


def common_items(tag):
    """Files both volumes hold under the same names; tag keeps the two volumes' bytes apart."""
    t = lambda name: f"{tag}/{name}"
    return {
        "budget": Item("Documents/Budget 2025.csv", lambda: budget_csv(t("budget"), 120),
                       when="2025-01-15 10:12"),
        "meeting": Item("Documents/Meeting notes.txt",
                        lambda: prose(t("meeting"), 3517, title="Meeting notes, 3 June"),
                        "deleted", "2025-06-03 16:40"),
        "quarterly": Item("Documents/Reports/2025/Quarterly Report Q1.txt",
                          lambda: prose(t("q1"), 22311, title="Quarterly report Q1 2025"),
                          when="2025-04-07 09:30"),
        "russian": Item("Documents/Reports/2025/Отчёт за май.txt",
                        lambda: prose(t("may"), 9135, RU_WORDS, "Отчёт за май 2025"),
                        "deleted", "2025-06-02 11:05"),
        "annual": Item("Documents/Reports/2025/Annual Summary.doc",
                       lambda: word_document(t("annual"), 48213, "Annual summary 2024"),
                       "deleted", "2025-02-20 14:00"),
        "bank": Item("Documents/Letters/Letter to bank.txt",
                     lambda: prose(t("bank"), 2048 + 77, title="Dear Sir or Madam,"),
                     when="2025-03-11 12:00"),
        "beach": Item("Photos/Holiday/Beach sunset.jpg",
                      lambda: jpeg(128, 96, sunset, 85, f"Beach sunset ({tag})"),
                      when="2024-08-14 19:47"),
        "photo": Item("Photos/Holiday/写真.jpg",
                      lambda: jpeg(160, 96, mountains, 80, f"Mountains ({tag})"),
                      "deleted", "2024-08-16 07:12"),
        "img0042": Item("Photos/Holiday/IMG_0042.JPG",
                        lambda: jpeg(320, 240, flowers, 75, f"IMG_0042 ({tag})"),
                        "deleted", "2024-08-17 13:03", short=True),
        "track": Item("Music/Track 01 - Intro.mp3",
                      lambda: mp3_like(t("track"), 122880 + 333, "Intro"),
                      "deleted", "2023-11-02 20:00"),
        "plan": Item("Projects/Plan.txt", lambda: prose(t("plan"), 4001, title="Project plan"),
                     when="2025-05-19 08:45"),
        "draft1": Item("Projects/Old drafts/draft1.txt",
                       lambda: prose(t("draft1"), 5230, title="Draft 1"), "folder",
                       "2024-10-01 10:00", short=True),
        "draftdoc": Item("Projects/Old drafts/Draft Notes.doc",
                         lambda: word_document(t("draftdoc"), 30001, "Draft notes"), "folder",
                         "2024-10-02 15:30"),
        "specs": Item("Projects/Old drafts/specs.pdf",
                      lambda: pdf_document(t("specs"), 25000, "Specifications v0.3"), "folder",
                      "2024-10-03 09:15", short=True),
        "sketch": Item("Projects/Old drafts/Sketches/sketch.txt",
                       lambda: prose(t("sketch"), 1500, title="Sketch ideas"), "folder",
                       "2024-10-04 17:20", short=True),
        "diagram": Item("Projects/Old drafts/Sketches/diagram.jpg",
                        lambda: jpeg(96, 64, diagram, 90, f"Diagram ({tag})"), "folder",
                        "2024-10-04 17:25", short=True),
        "backup": Item("Archive/backup 2024.zip", lambda: zip_archive([
            ("backup/ledger.txt", prose(t("ledger"), 150000, title="Ledger 2024")),
            ("backup/contacts.csv", budget_csv(t("contacts"), 900)),
            ("backup/readme.txt", b"Year-end backup of the office share.\n"),
        ]), "deleted", "2024-12-30 17:45"),
        "archive_index": Item("Archive/index.txt", lambda: tiny_text(
            "Archive index\n- backup 2024.zip (moved to the NAS)\n"), when="2025-01-02 09:00"),
    }


def fat_plan():
    c = common_items("fat16")
    items = [
        Item("README.TXT", lambda: tiny_text(
            "Vantrel demo volume (FAT16).\r\nSome files on this volume were deleted on purpose;"
            " scan it to find them.\r\n"), when="2025-01-06 08:00", short=True),
        Item("TODO.TXT", lambda: tiny_text("buy toner\r\ncall Anna\r\n"), "deleted",
             "2025-06-01 18:02", short=True),
        c["budget"], c["meeting"],
        Item("Documents/Old invoice.pdf",
             lambda: pdf_document("fat16/invoice", 14100, "Invoice 2025-117"), "overwritten",
             "2025-05-28 10:10", status=0),
        c["quarterly"], c["russian"], c["annual"], c["bank"],
        Item("Documents/Letters/LETTER1.TXT",
             lambda: prose("fat16/letter1", 700, title="Letter"), "deleted", "2025-03-01 09:00",
             short=True),
        c["beach"], c["photo"], c["img0042"],
        Item("Music/Playlist.m3u", lambda: playlist([(212, "Track 01 - Intro"),
                                                     (187, "Track 02 - Road")]),
             when="2023-11-02 20:10"),
        c["track"], c["plan"], c["draft1"], c["draftdoc"], c["specs"], c["sketch"],
        c["diagram"], c["backup"], c["archive_index"],
        Item("TEMP/~WRL0001.TMP", lambda: prose("fat16/wrl", 4100), "deleted",
             "2025-06-02 11:04", short=True),
        Item("TEMP/empty.log", lambda: b"", "deleted", "2025-06-02 11:06", short=True,
             status="-"),
    ]
    overwriter = Item("Scan 2025-06-02.pdf",
                      lambda: pdf_document("fat16/scan", 20500, "Scanned invoice 2025-117"),
                      when="2025-06-02 12:00")
    folders = ["Documents", "Documents/Reports", "Documents/Reports/2025", "Documents/Letters",
               "Photos", "Photos/Holiday", "Music", "Projects", "Projects/Old drafts",
               "Projects/Old drafts/Sketches", "Archive", "TEMP"]
    return folders, items, overwriter


def ntfs_plan():
    c = common_items("ntfs")
    items = [
        Item("Temp/~lock.tmp", lambda: b"", "reused", "2025-06-02 11:00"),
        Item("README.txt", lambda: tiny_text(
            "Vantrel demo volume (NTFS).\r\nSome files on this volume were deleted on purpose;"
            " scan it to find them.\r\n"), when="2025-01-06 08:00"),
        Item("Documents/todo.txt", lambda: tiny_text("- buy toner\n- call Anna\n"), "deleted",
             "2025-06-01 18:02"),
        c["budget"], c["meeting"], c["quarterly"], c["russian"], c["annual"], c["bank"],
        Item("Documents/Letters/note.txt",
             lambda: prose("ntfs/note", 300, title="Note"), "deleted", "2025-03-01 09:00"),
        c["beach"], c["photo"], c["img0042"],
        Item("Music/Playlist.m3u", lambda: playlist([(212, "Track 01 - Intro"),
                                                     (187, "Track 02 - Road")]),
             when="2023-11-02 20:10"),
        c["track"], c["plan"], c["draft1"], c["draftdoc"], c["specs"], c["sketch"],
        c["diagram"],
        Item("Compressed logs/server-2025-05.log",
             lambda: server_log("ntfs/log05", 196608, 5), "deleted", "2025-05-31 23:59"),
        Item("Compressed logs/server-2025-06.log",
             lambda: server_log("ntfs/log06", 120000, 6), when="2025-06-02 09:00"),
        Item("Compressed logs/error.log", lambda: server_log("ntfs/error", 20000, 6),
             "deleted", "2025-06-01 03:00"),
        c["backup"], c["archive_index"],
        Item("Temp/~WRL0001.tmp", lambda: prose("ntfs/wrl", 4100), "deleted",
             "2025-06-02 11:04"),
        Item("Temp/empty.log", lambda: b"", "deleted", "2025-06-02 11:06"),
        # Written last but one, so that the scan written after their deletion lands on them
        # (see ntfs_free_victims and ntfs_overwrite).
        Item("Documents/Old invoice.pdf",
             lambda: pdf_document("ntfs/invoice", 40000, "Invoice 2025-117"), "overwritten",
             "2025-05-28 10:10", status=0),
        Item("Documents/Invoice draft.pdf",
             lambda: pdf_document("ntfs/draft", 40000, "Invoice 2025-117 (draft)"),
             "overwritten", "2025-05-27 16:00", status=60),
        Item("Archive/Virtual disk.vhd", lambda: disk_image_extents("ntfs/vdisk"), "deleted",
             "2025-02-11 08:30", sparse=True),
    ]
    overwriter = Item("Scan 2025-06-02.pdf",
                      lambda: pdf_document("ntfs/scan", 56000, "Scanned invoice 2025-117"),
                      when="2025-06-02 12:00")
    folders = ["Temp", "Documents", "Documents/Reports", "Documents/Reports/2025",
               "Documents/Letters", "Photos", "Photos/Holiday", "Music", "Projects",
               "Projects/Old drafts", "Projects/Old drafts/Sketches", "Compressed logs",
               "Archive"]
    return folders, items, overwriter


def exfat_plan():
    c = common_items("exfat")
    items = [
        Item("README.txt", lambda: tiny_text(
            "Vantrel demo volume (exFAT).\r\nSome files on this volume were deleted on purpose;"
            " scan it to find them.\r\n"), when="2025-01-06 08:00"),
        Item("Documents/todo.txt", lambda: tiny_text("- buy toner\n- call Anna\n"), "deleted",
             "2025-06-01 18:02"),
        c["budget"], c["meeting"],
        Item("Documents/Old invoice.pdf",
             lambda: pdf_document("exfat/invoice", 14100, "Invoice 2025-117"), "overwritten",
             "2025-05-28 10:10", status=0),
        c["quarterly"], c["russian"], c["annual"], c["bank"],
        c["beach"], c["photo"], c["img0042"],
        # A name beyond U+FFFF: its characters are stored as surrogate pairs.
        Item("Photos/Holiday/\U0001F305 Sunrise.jpg",
             lambda: jpeg(200, 120, sunset, 80, "Sunrise (exfat)"), "deleted",
             "2024-08-18 05:55"),
        c["track"], c["plan"], c["draft1"], c["draftdoc"], c["specs"], c["sketch"],
        c["diagram"], c["backup"], c["archive_index"],
        Item("Temp/~WRL0001.tmp", lambda: prose("exfat/wrl", 4100), "deleted",
             "2025-06-02 11:04"),
        Item("Temp/empty.log", lambda: b"", "deleted", "2025-06-02 11:06", status="-"),
    ]
    overwriter = Item("Scan 2025-06-02.pdf",
                      lambda: pdf_document("exfat/scan", 20500, "Scanned invoice 2025-117"),
                      when="2025-06-02 12:00")
    folders = ["Documents", "Documents/Reports", "Documents/Reports/2025", "Documents/Letters",
               "Photos", "Photos/Holiday", "Music", "Projects", "Projects/Old drafts",
               "Projects/Old drafts/Sketches", "Archive", "Temp"]
    return folders, items, overwriter


PLANS = {"fat16": fat_plan, "ntfs": ntfs_plan, "exfat": exfat_plan}
DELETED_FOLDER = "Projects/Old drafts"
NTFS_SERIAL = os.environ.get("NTFS_SERIAL", "")
EXFAT_SERIAL = os.environ.get("EXFAT_SERIAL", "")
COMPRESSED_FOLDER = "Compressed logs"

# ---------------------------------------------------------------- building


def run(*args):
    subprocess.run(args, check=True)


def fat_build(image, stage):
    folders, items, overwriter = fat_plan()
    for folder in folders:
        run("mmd", "-i", image, "::/" + folder)

    def copy(item):
        source = os.path.join(stage, hashlib.sha1(item.path.encode()).hexdigest())
        with open(source, "wb") as f:
            f.write(item.data())
        os.utime(source, (item.epoch(), item.epoch()))
        run("mcopy", "-m", "-i", image, source, "::/" + item.path)

    for item in items:
        copy(item)
    # The victim is freed first and its clusters are the lowest free ones, so the scan written
    # next (into the root, whose slots are fixed) lands on them.
    for item in items:
        if item.fate == "overwritten":
            run("mdel", "-i", image, "::/" + item.path)
    copy(overwriter)
    for item in items:
        if item.fate == "deleted":
            run("mdel", "-i", image, "::/" + item.path)
    run("mdeltree", "-i", image, "::/" + DELETED_FOLDER)


def ntfs_times(path, epoch):
    ticks = (epoch + 11644473600) * 10_000_000
    os.setxattr(path, "system.ntfs_times", struct.pack("<4Q", ticks, ticks, ticks, ticks),
                follow_symlinks=False)


def ntfs_fill(mnt):
    """Creates the folders and files in plan order. On a fresh mount ntfs-3g hands out clusters
    one file after another, so the two invoices, written after every other file but the sparse
    one, lie side by side just below it."""
    folders, items, _ = ntfs_plan()
    for folder in folders:
        os.mkdir(os.path.join(mnt, folder))
        if folder == COMPRESSED_FOLDER:
            os.setxattr(os.path.join(mnt, folder), "system.ntfs_attrib_be",
                        bytes.fromhex("00000810"))
    for item in items:
        target = os.path.join(mnt, item.path)
        extents, size = item.extents()
        with open(target, "wb") as f:
            for offset, chunk in extents:
                f.seek(offset)
                f.write(chunk)
            f.truncate(size)
        ntfs_times(target, item.epoch())
    for folder in sorted(folders, key=lambda p: -p.count("/")):
        ntfs_times(os.path.join(mnt, folder), int(os.environ["SOURCE_DATE_EPOCH"]))


def ntfs_free_victims(mnt):
    """Frees the lock file's record (the lowest one freed), the two invoices' clusters, and the
    sparse file, the only file above them: after it ntfs-3g scatters new files over the volume,
    while with it gone the next mount hands out the clusters right after the last file below
    the invoices, that is the invoices' own."""
    _, items, _ = ntfs_plan()
    for item in items:
        if item.fate in ("reused", "overwritten") or item.sparse:
            os.unlink(os.path.join(mnt, item.path))


def ntfs_overwrite(mnt):
    """On a fresh mount ntfs-3g allocates after the highest cluster in use, that is at the first
    invoice's first cluster: the scan covers it whole and the first clusters of the draft. It
    takes the lowest free record, the lock file's, so both invoices' records stay."""
    _, _, overwriter = ntfs_plan()
    target = os.path.join(mnt, overwriter.path)
    with open(target, "wb") as f:
        f.write(overwriter.data())
    ntfs_times(target, overwriter.epoch())


def remove_deleted_folder(mnt):
    """Removes the folder that is deleted with everything in it, deepest entries first."""
    tree = os.path.join(mnt, DELETED_FOLDER)
    for top, dirs, files in os.walk(tree, topdown=False):
        for name in files:
            os.unlink(os.path.join(top, name))
        for name in dirs:
            os.rmdir(os.path.join(top, name))
    os.rmdir(tree)


def ntfs_delete(mnt):
    _, items, _ = ntfs_plan()
    for item in items:
        if item.fate == "deleted" and not item.sparse:
            os.unlink(os.path.join(mnt, item.path))
    remove_deleted_folder(mnt)


def write_item(mnt, item):
    target = os.path.join(mnt, item.path)
    with open(target, "wb") as f:
        f.write(item.data())
    os.utime(target, (item.epoch(), item.epoch()))


def exfat_fill(mnt):
    """Creates the folders and files in plan order; exfat-fuse hands out the lowest free
    clusters, so every file lies in consecutive clusters."""
    folders, items, _ = exfat_plan()
    for folder in folders:
        os.mkdir(os.path.join(mnt, folder))
    for item in items:
        write_item(mnt, item)


def exfat_overwrite(mnt):
    """Frees the invoice, then writes the scan: on a fresh mount it takes the lowest free
    clusters, the invoice's, and more."""
    _, items, overwriter = exfat_plan()
    for item in items:
        if item.fate == "overwritten":
            os.unlink(os.path.join(mnt, item.path))
    write_item(mnt, overwriter)


def exfat_delete(mnt):
    folders, items, _ = exfat_plan()
    for item in items:
        if item.fate == "deleted":
            os.unlink(os.path.join(mnt, item.path))
    remove_deleted_folder(mnt)
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    for folder in folders:
        if os.path.isdir(os.path.join(mnt, folder)):
            os.utime(os.path.join(mnt, folder), (epoch, epoch))


def boot_checksum(region):
    """The exFAT boot checksum of the first eleven sectors, skipping the volume flags and the
    percent-in-use byte."""
    total = 0
    for index, byte in enumerate(region):
        if index in (106, 107, 112):
            continue
        total = ((total >> 1) | ((total & 1) << 31)) + byte & 0xFFFFFFFF
    return total


def exfat_set_serial(image, serial):
    """mkfs.exfat draws the volume serial from the clock: sets a fixed one in the main and the
    backup boot region, with their checksums."""
    with open(image, "r+b") as f:
        sector = 1 << f.read(512)[108]
        for start in (0, 12 * sector):
            f.seek(start)
            region = bytearray(f.read(11 * sector))
            struct.pack_into("<I", region, 100, int(serial, 16))
            f.seek(start)
            f.write(region)
            f.write(struct.pack("<I", boot_checksum(region)) * (sector // 4))


# ---------------------------------------------------------------- checking with The Sleuth Kit


def tool(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def fls_entries(image, deleted):
    """{path: inode} of fls -r -p, deleted entries only or allocated ones only."""
    flags = ["-r", "-p", "-d"] if deleted else ["-r", "-p", "-u"]
    entries = {}
    for line in tool("fls", *flags, image).decode("utf-8", "replace").splitlines():
        match = re.match(r"^(\S+)\s+(?:\*\s+)?(\d+)(?:-\S+)?:\t(.*)$", line)
        if match:
            entries[match.group(3)] = match.group(2) if match.group(1) != "d/d" else None
    return entries


def fat_listed_path(item):
    """The path under which a deleted FAT file is listed: a short name loses its first
    character to "_"; folders and long names keep theirs."""
    head, _, name = item.path.rpartition("/")
    if item.short:
        name = "_" + name[1:].upper()
    return f"{head}/{name}" if head else name


def bitmap_of(image):
    return tool("icat", image, "6")


def cluster_list(image, inode):
    """Clusters of the unnamed $DATA that istat lists (0 for sparse ones); None when resident."""
    text = tool("istat", image, inode).decode("utf-8", "replace")
    lines = text.splitlines()
    for index, line in enumerate(lines):
        if line.startswith("Type: $DATA (128-") and "Name: N/A" in line:
            if "Non-Resident" not in line:
                return None
            clusters = []
            for after in lines[index + 1:]:
                if after.startswith("Type:"):
                    break
                clusters += [int(v) for v in after.split()]
            return clusters
    return None


def fat_geometry(image):
    with open(image, "rb") as f:
        boot = f.read(512)
        bytes_per_sector, spc, reserved, fats, root_entries = struct.unpack_from(
            "<HBHBH", boot, 11)
        fat_sectors = struct.unpack_from("<H", boot, 22)[0]
        f.seek(reserved * bytes_per_sector)
        table = f.read(fat_sectors * bytes_per_sector)
    data_start = reserved + fats * fat_sectors + root_entries * 32 // bytes_per_sector
    return bytes_per_sector * spc, spc, data_start, table


def fat_status(image, inode, size):
    """The share of the clusters the file would occupy that run free from its first one."""
    cluster_bytes, spc, data_start, table = fat_geometry(image)
    text = tool("istat", image, inode).decode()
    sectors = text.split("Sectors:", 1)[1].split()
    first = (int(sectors[0]) - data_start) // spc + 2
    needed = size // cluster_bytes + 1
    free = 0
    while free < needed and first + free < len(table) // 2:
        if struct.unpack_from("<H", table, 2 * (first + free))[0] != 0:
            break
        free += 1
    return round(free * 100 / needed)


def exfat_bitmap(image):
    inode = fls_entries(image, deleted=False)["$ALLOC_BITMAP"]
    return tool("icat", image, inode)


def exfat_status(image, inode, size, bitmap):
    """The share of the clusters the file needs that run free in the allocation bitmap from its
    first one."""
    with open(image, "rb") as f:
        boot = f.read(512)
    heap_sector = struct.unpack_from("<I", boot, 88)[0]
    spc = 1 << boot[109]
    cluster_bytes = (1 << boot[108]) * spc
    sectors = tool("istat", image, inode).decode().split("Sectors:", 1)[1].split()
    first = (int(sectors[0]) - heap_sector) // spc + 2
    needed = -(-size // cluster_bytes)
    free = 0
    while free < needed:
        bit = first + free - 2
        if bit // 8 >= len(bitmap) or bitmap[bit // 8] >> (bit % 8) & 1:
            break
        free += 1
    return round(free * 100 / needed)


def data_attribute_line(image, inode):
    for line in tool("istat", image, inode).decode("utf-8", "replace").splitlines():
        if line.startswith("Type: $DATA (128-") and "Name: N/A" in line:
            return line
    return ""


def ntfs_layout_problem(image, inode, item, size):
    """The NTFS files stand for particular layouts; say so when one did not come out."""
    line = data_attribute_line(image, inode)
    if item.sparse and "Sparse" not in line:
        return f"{item.path} is not sparse"
    if item.path.startswith(COMPRESSED_FOLDER + "/") and "Compressed" not in line:
        return f"{item.path} is not compressed"
    if size <= 400 and "Non-Resident" in line:
        return f"{item.path} is not resident"
    return None


def ntfs_status(image, inode, bitmap):
    clusters = cluster_list(image, inode)
    if clusters is None:
        return 100
    counted = [c for c in clusters if c > 0]
    if not counted:
        return 0
    free = sum(1 for c in counted if not bitmap[c // 8] >> (c % 8) & 1)
    return round(free * 100 / len(counted))


def check(kind, image, manifest):
    _, items, overwriter = PLANS[kind]()
    deleted = fls_entries(image, deleted=True)
    deleted_folded = {path.casefold(): inode for path, inode in deleted.items()}
    live = fls_entries(image, deleted=False)
    bitmap = {"ntfs": bitmap_of, "exfat": exfat_bitmap}.get(kind, lambda _: None)(image)
    problems, rows = [], []
    for item in items + [overwriter]:
        data = item.data()
        digest = hashlib.sha256(data).hexdigest()
        if item.fate == "live":
            inode = live.get(item.path)
            if inode is None:
                problems.append(f"live file not listed by fls: {item.path}")
            elif tool("icat", image, inode) != data:
                problems.append(f"live file differs: {item.path}")
            elif kind == "ntfs":
                problems.append(ntfs_layout_problem(image, inode, item, len(data)))
            rows.append((kind, item.path, item.path, len(data), digest, "live", "-"))
            continue
        if item.fate == "reused":
            if item.path in deleted:
                problems.append(f"record of {item.path} was not reused")
            continue
        listed = fat_listed_path(item) if kind == "fat16" else item.path
        # fls shows 8.3 names with their case bits applied; the entry itself is upper case.
        inode = deleted.get(listed) or deleted_folded.get(listed.casefold())
        if inode is None:
            problems.append(f"deleted file not listed by fls: {listed}")
            continue
        recovered = tool("icat", image, inode)[:len(data)]
        if kind == "fat16":
            status = fat_status(image, inode, len(data)) if data else "-"
        elif kind == "exfat":
            status = exfat_status(image, inode, len(data), bitmap) if data else "-"
        else:
            status = ntfs_status(image, inode, bitmap)
            problems.append(ntfs_layout_problem(image, inode, item, len(data)))
        state = {"deleted": "deleted", "folder": "deleted with folder"}.get(item.fate)
        if item.fate == "overwritten":
            state = "overwritten" if status == 0 else "partly overwritten"
            if recovered == data:
                problems.append(f"{listed} was meant to be overwritten but is intact")
        elif recovered != data:
            problems.append(f"{listed}: icat does not return the original bytes")
        if kind != "ntfs" and not data:
            state, listed = "deleted, empty", "-"
        if status != item.status:
            problems.append(f"{listed}: status {status}, meant to be {item.status}")
        rows.append((kind, item.path, listed, len(data), digest, state, str(status)))
    problems = [p for p in problems if p]
    if problems:
        sys.exit("demo check failed:\n  " + "\n  ".join(problems))
    with open(manifest, "a", encoding="utf-8") as f:
        for row in rows:
            f.write("\t".join(str(v) for v in row) + "\n")


README_HEAD = """# Demo volumes

Three small volume images for trying Vantrel without a spare disk. Each holds live files and
a mix of deleted ones: intact, deleted together with their folder, and overwritten. They are
built by `scripts/make-demo-volumes.sh` (as root: the NTFS and exFAT volumes are filled through
ntfs-3g and exfat-fuse mounts) and unpacked by `scripts/unpack-demo-volumes.sh DESTDIR`, which
writes `DESTDIR/demo-fat16.img`, `DESTDIR/demo-ntfs.img` and `DESTDIR/demo-exfat.img` (nothing
is done when they are newer than the archives).

| Archive | Volume | Label | Serial | Cluster | Archive size |
|---|---|---|---|---|---|
| `demo-fat16.img.xz` | FAT16, made by `mkfs.fat --invariant`, filled with mtools | DEMO FAT16 | 1234-ABCD | 2048 bytes | {fat_size} |
| `demo-ntfs.img.xz` | NTFS 3.1, made by `mkntfs -T`, filled through ntfs-3g | DEMO NTFS | {ntfs_serial} | 4096 bytes, 1024-byte records | {ntfs_size} |
| `demo-exfat.img.xz` | exFAT 1.0, made by `mkfs.exfat`, filled through exfat-fuse | DEMO EXFAT | {exfat_serial} | 4096 bytes | {exfat_size} |

`demo-contents.tsv` lists every file of the three volumes, one per line, with these columns:

- `image`: `fat16`, `ntfs` or `exfat`;
- `path`: where the file was, from the volume's root, folders separated by `/`;
- `listed_as`: the path under which a scan lists a deleted file (see the names below);
- `size`: the file's size in bytes;
- `sha256`: the SHA-256 of the file's original content (for an overwritten file, the content
  it had before it was overwritten, which is no longer on the volume in full);
- `state`: `live`, `deleted`, `deleted with folder`, `overwritten` (none of its clusters is
  free any more), `partly overwritten`, or `deleted, empty`;
- `status`: the recovery status a scan shows, in per cent; `-` for live files and for files a
  scan does not list (their `listed_as` is `-` too).

All file times are fixed (UTC) except the NTFS records' change times and the exFAT files'
creation times, which are those of the build. Content is generated from fixed seeds: English and Russian made-up text, CSV, small
well-formed PDFs, baseline JPEG pictures (encoded by the builder itself), stored ZIP archives,
and files that only look like Word documents and MP3s by their first bytes.

## FAT16 volume

12 MiB, 512 root slots. The files were copied one after another, so each one lies in
consecutive clusters, and the deletions came after every file had been written, so the deleted
files keep their clusters; the one exception is the overwritten invoice below.

- Names: a deleted entry loses the first character of its short name, so a file that had only
  a short name (8.3, no long-name entries) is listed with `_` in its place, in upper case as
  stored (`TODO.TXT` becomes `_ODO.TXT`, `draft1.txt` becomes `_RAFT1.TXT`). Files with long
  names (spaces, mixed case, Cyrillic or Chinese characters) keep them.
- `Projects/Old drafts` was removed with `mdeltree`, with its subfolder `Sketches`: the folder
  entries are deleted but their first clusters still hold their entries, so the files in them
  are found.
- `Documents/Old invoice.pdf` was deleted first, then `Scan 2025-06-02.pdf` was copied to the
  root: it took the invoice's clusters (the lowest free ones) and more. The invoice's entry is
  still there, but its data is the scan's: status 0.
- `TEMP/empty.log` was empty: its deleted entry points at no cluster, and a scan does not list
  deleted FAT files of size 0.
- Status on FAT is the share of the clusters the file needs (its size divided by the cluster
  size, plus one) that are free in a row from its first cluster.

## NTFS volume

20 MiB. Small files (up to a few hundred bytes) are resident in their MFT records; the others
are not.

- Deleted records keep the long (POSIX) name ntfs-3g gave them, so every deleted file is listed
  under its own name and folder.
- `Projects/Old drafts` was removed with its subfolder `Sketches` and their files; the folder
  records are free but untouched, so the paths survive.
- `Compressed logs` carries the compressed attribute: its files are LZNT1-compressed (runs of
  data clusters followed by sparse tails). `server-2025-05.log` fills three whole 16-cluster
  compression units; `error.log` (20,000 bytes, 5 clusters) and the live `server-2025-06.log`
  end in a short unit: ntfs-3g ends the run list at the file's last cluster, so the sparse tail
  of that unit does not reach a 16-cluster boundary.
- `Archive/Virtual disk.vhd` is sparse: 64 KiB of data, a hole of 240 clusters (960 KiB), 64 KiB
  of data. Its hole reads as zeros. It was written last and deleted with the two invoices below,
  before the scan was written.
- `Temp/~lock.tmp` (empty) was deleted together with the two invoices; `Scan 2025-06-02.pdf`,
  written on the next mount, took its MFT record, so it is not found. The scan (14 clusters)
  also took the clusters of `Documents/Old invoice.pdf` (10 clusters: status 0) and the first 4
  of `Documents/Invoice draft.pdf` (6 of 10 clusters still free: status 60); both invoices'
  records are intact.
- `Temp/empty.log` is a deleted empty file: it is listed with size 0 and status 100.
- Status on NTFS is the share of the file's allocated clusters (sparse runs aside) that are free
  in the volume bitmap; resident files get 100.

## exFAT volume

16 MiB. exfat-fuse hands out the lowest free clusters, so each file lies in consecutive
clusters, and every file keeps its long name when it is deleted.

- `Photos/Holiday/🌅 Sunrise.jpg` has a character beyond U+FFFF in its name, stored as a
  surrogate pair in the name entry.
- `Projects/Old drafts` was removed with its subfolder `Sketches` and their files; their entry
  sets are marked deleted but stay in the folders' clusters, so the paths survive.
- `Documents/Old invoice.pdf` was deleted, then `Scan 2025-06-02.pdf` was written on a fresh
  mount: it took the invoice's clusters and more. Status 0.
- `Temp/empty.log` was empty: like on FAT, a scan does not list deleted files of size 0.
- Status on exFAT is the share of the clusters the file needs that are free in the allocation
  bitmap, in a row from its first cluster.

Check any image with The Sleuth Kit: `fls -r -d -p demo-ntfs.img` lists the deleted entries and
`icat demo-ntfs.img RECORD` writes one out.
"""


def write_readme(out_dir, manifest):
    rows = []
    with open(manifest, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            rows.append(dict(zip(header, line.rstrip("\n").split("\t"))))

    def archive_size(name):
        return f"{os.path.getsize(os.path.join(out_dir, name)):,} bytes compressed"

    text = README_HEAD.format(fat_size=archive_size("demo-fat16.img.xz"),
                              ntfs_size=archive_size("demo-ntfs.img.xz"),
                              ntfs_serial=NTFS_SERIAL,
                              exfat_size=archive_size("demo-exfat.img.xz"),
                              exfat_serial=EXFAT_SERIAL)
    titles = {"fat16": "FAT16 volume", "ntfs": "NTFS volume", "exfat": "exFAT volume"}
    for kind in ("fat16", "ntfs", "exfat"):
        text += f"\n## Files of the {titles[kind]}\n\n"
        text += "| Path | Size | State | Listed as | Status |\n|---|---:|---|---|---:|\n"
        for row in rows:
            if row["image"] != kind:
                continue
            listed = row["listed_as"]
            if row["state"] == "live":
                listed = ""
            elif listed == row["path"]:
                listed = "same"
            elif listed != "-":
                listed = f"`{listed}`"
            text += (f"| `{row['path']}` | {int(row['size']):,} | {row['state']} | {listed} | "
                     f"{row['status']} |\n")
    with open(os.path.join(out_dir, "README.md"), "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"fat-build": fat_build, "ntfs-fill": ntfs_fill, "ntfs-free-victims": ntfs_free_victims,
     "ntfs-overwrite": ntfs_overwrite, "ntfs-delete": ntfs_delete, "exfat-fill": exfat_fill,
     "exfat-overwrite": exfat_overwrite, "exfat-delete": exfat_delete,
     "exfat-serial": exfat_set_serial, "check": check, "readme": write_readme}[command](*args)
