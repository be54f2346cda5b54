#!/usr/bin/env python3
"""Checks that every CUDA kernel module object carries exactly an sm_75
cubin and compute_75 PTX in its embedded fat binary.

usage: check_kernel_images.py OBJCOPY OBJECT...
"""
import struct
import subprocess
import sys
import tempfile

FATBIN_MAGIC = 0xBA55ED50
KINDS = {1: "ptx", 2: "elf"}


def images(objcopy, path):
    with tempfile.NamedTemporaryFile() as section:
        subprocess.run([objcopy, "-O", "binary", "--only-section=.nv_fatbin", path, section.name], check=True)
        data = open(section.name, "rb").read()
    found = []
    offset = 0
    # The section may hold several fat binaries one after the other.
    while offset + 16 <= len(data):
        magic, _version, header_size, fat_size = struct.unpack_from("<IHHQ", data, offset)
        if magic != FATBIN_MAGIC:
            break
        entry = offset + header_size
        end = entry + fat_size
        while entry < end:
            kind, _entry_version, entry_header, payload = struct.unpack_from("<HHIQ", data, entry)
            arch = struct.unpack_from("<I", data, entry + 0x1C)[0]
            found.append((KINDS.get(kind, str(kind)), arch))
            entry += entry_header + payload
        offset = end
    return sorted(found)


def main():
    objcopy, objects = sys.argv[1], sys.argv[2:]
    if not objects:
        print("no kernel module objects given")
        return 1
    failed = False
    for path in objects:
        found = images(objcopy, path)
        print(f"{path}: {found}")
        if found != [("elf", 75), ("ptx", 75)]:
            print(f"  expected one sm_75 cubin and compute_75 PTX")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
