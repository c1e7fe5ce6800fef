#!/usr/bin/env python3
"""Makes the .idata section of a linked PE file writable again, and its checksum that of the file.

The delay-load helper writes each function's address into its import slot at the first call, and
dlltool's delay-import libraries put those slots in .idata. GNU ld 2.44 (Debian 13) marks .idata
read-only, so the first call of a delay-loaded function would fault; ld 2.40 (Debian 12) leaves it
writable, and so does this, which changes nothing in a file whose .idata is writable already.

    pe_writable_idata.py FILE
"""
import struct
import sys

MEM_WRITE = 0x80000000


def checksum(data, field):
    """The PE checksum: 16-bit sum with end-around carry over the file with its checksum field
    zeroed, plus the file's size. Summed over the zeroed field, not taken out afterwards: that
    arithmetic has two zeros, and a sum of 0xFFFF would come out as 0."""
    zeroed = bytearray(data)
    zeroed[field : field + 4] = bytes(4)
    if len(zeroed) % 2:
        zeroed.append(0)
    total = 0
    for (word,) in struct.iter_unpack("<H", zeroed):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if len(data) < 0x40 or data[:2] != b"MZ":
        sys.exit("%s: not a PE file" % path)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if pe + 24 > len(data) or data[pe : pe + 4] != b"PE\0\0":
        sys.exit("%s: no PE header" % path)
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    checksum_field = optional + 64
    table = optional + optional_size
    if table + 40 * sections > len(data):
        sys.exit("%s: the section table is cut off" % path)
    for index in range(sections):
        header = table + 40 * index
        name = bytes(data[header : header + 8]).rstrip(b"\0")
        if name != b".idata":
            continue
        flags_at = header + 36
        (flags,) = struct.unpack_from("<I", data, flags_at)
        if flags & MEM_WRITE:
            return
        struct.pack_into("<I", data, flags_at, flags | MEM_WRITE)
        (old_sum,) = struct.unpack_from("<I", data, checksum_field)
        if old_sum != 0:
            struct.pack_into("<I", data, checksum_field, checksum(bytes(data), checksum_field))
        with open(path, "wb") as f:
            f.write(data)
        print("%s: .idata made writable for the delay-import slots" % path)
        return


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
