#!/usr/bin/env python3
"""tools/pe_writable_idata.py: its checksum on a table of cases, and a whole file made writable
whose checksum pefile (what the PE check compares with) then finds right.

Exit 0 when all pass, 1 on a failure, 77 (skipped) when pefile is missing for the whole-file case.
"""
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pe_writable_idata  # noqa: E402

failures = 0


def report(ok, text):
    global failures
    print(("ok    " if ok else "FAIL  ") + text)
    failures += 0 if ok else 1


def words(*values):
    return struct.pack("<%dH" % len(values), *values)


# (what, file, offset of the checksum field, folded 16-bit sum expected before the size is added)
FIELD = 4
CASES = [
    ("all zero", bytes(8), FIELD, 0),
    ("no carry", words(0x1234, 0x0001, 0, 0), FIELD, 0x1235),
    ("a carry goes around", words(0xFFFF, 0x0002, 0, 0), FIELD, 0x0002),
    # The sum is 0xFFFF, and the field holds something: subtracting the field after summing
    # turned this into 0.
    ("sum 0xFFFF, field set", words(0xFFFF, 0, 0x1234, 0x5678), FIELD, 0xFFFF),
    ("sum 0xFFFF over a carry, field set", words(0x8000, 0x7FFF, 0xFFFF, 0xFFFF), FIELD, 0xFFFF),
    ("sum 0xFFFF, field zero", words(0xFFFF, 0, 0, 0), FIELD, 0xFFFF),
    ("the field's own words take no part", words(0x0100, 0, 0xFFFF, 0xFFFF), FIELD, 0x0100),
    ("odd size: the last byte is the low one of a word", words(0x0001, 0, 0, 0) + b"\x02", FIELD, 0x0003),
    ("field not at the start of a word pair", words(0x0010, 0xAAAA, 0xBBBB, 0x0001), 2, 0x0011),
]
for what, data, field, folded in CASES:
    got = pe_writable_idata.checksum(data, field)
    report(got == folded + len(data), "%s: 0x%08x, expected 0x%08x" % (what, got, folded + len(data)))


def minimal_pe():
    """A 32-bit PE file of one read-only .idata section; returns it and its checksum's offset."""
    pe = 0x40
    optional_size = 0xE0
    table = pe + 24 + optional_size
    data = bytearray(0x200)
    data[0:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, pe)
    data[pe : pe + 4] = b"PE\0\0"
    # Machine i386, one section, the optional header's size, executable image.
    struct.pack_into("<HH12xHH", data, pe + 4, 0x14C, 1, optional_size, 0x0102)
    optional = pe + 24
    struct.pack_into("<H", data, optional, 0x10B)
    struct.pack_into("<I", data, optional + 28, 0x400000)  # image base
    struct.pack_into("<II", data, optional + 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<I", data, optional + 56, 0x2000)  # image size
    struct.pack_into("<I", data, optional + 60, 0x200)  # headers' size
    struct.pack_into("<I", data, optional + 64, 0x1)  # a checksum to be replaced
    struct.pack_into("<I", data, optional + 92, 16)  # data directories
    header = table
    data[header : header + 8] = b".idata\0\0"
    # Virtual size and address, raw size and offset, then the flags: initialised data, readable.
    struct.pack_into("<IIII", data, header + 8, 0x100, 0x1000, 0x200, 0x200)
    struct.pack_into("<I", data, header + 36, 0x40000040)
    data += bytes(0x200)
    return data, optional + 64


def fold(data):
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total


try:
    import pefile
except ImportError:
    pefile = None

if pefile is None:
    print("skip  the whole file: python3-pefile is missing (scripts/install-deps installs it)")
else:
    image, field = minimal_pe()
    # As the tool will leave it (.idata writable, field zeroed), the file's words are made to sum
    # to 0xFFFF with one word of the DOS header that nothing reads.
    final = bytearray(image)
    struct.pack_into("<I", final, field, 0)
    flags_at = 0x40 + 24 + 0xE0 + 36
    struct.pack_into("<I", final, flags_at, 0xC0000040)
    struct.pack_into("<H", image, 0x20, 0xFFFF - fold(final) if fold(final) != 0xFFFF else 0)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "image.exe")
        with open(path, "wb") as f:
            f.write(image)
        pe_writable_idata.main(path)
        with open(path, "rb") as f:
            written = f.read()
    (flags,) = struct.unpack_from("<I", written, flags_at)
    report(flags & pe_writable_idata.MEM_WRITE != 0, "the whole file: .idata made writable (flags 0x%08x)" % flags)
    zeroed = bytearray(written)
    struct.pack_into("<I", zeroed, field, 0)
    report(fold(zeroed) == 0xFFFF, "the whole file: its words sum to 0xFFFF (0x%04x)" % fold(zeroed))
    parsed = pefile.PE(data=written)
    stored, expected = parsed.OPTIONAL_HEADER.CheckSum, parsed.generate_checksum()
    report(stored == expected, "the whole file: checksum 0x%08x, pefile's 0x%08x" % (stored, expected))

sys.exit(1 if failures else (0 if pefile else 77))
