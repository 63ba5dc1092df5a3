#!/usr/bin/python3
"""Encrypts every member of a ZIP archive with WinZip AES (AE-1 or AE-2).

For tests: the encryption is Python's `cryptography` package (Debian's
python3-cryptography), written from WinZip's public note, so that the
reader is checked against another hand than its own. Each member keeps its
compressed data (Implode, Deflate, ...), now encrypted, under method 99
with a 0x9901 field that names its method; names, times and flags stay.

Usage: winzip_aes_zip.py [--password P] [--strength 1|2|3] [--version 1|2]
                         [--salt HEX] IN.zip OUT.zip
--salt gives every member the same salt (random otherwise).
"""
import argparse
import os
import struct
import zipfile

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def encrypt(password, strength, salt, payload):
    key_size = 8 * (strength + 1)
    derived = PBKDF2HMAC(algorithm=hashes.SHA1(), length=2 * key_size + 2, salt=salt,
                         iterations=1000).derive(password)
    aes_key, mac_key, verifier = derived[:key_size], derived[key_size:2 * key_size], derived[-2:]
    # Counter mode with a little-endian counter from 1.
    blocks = (len(payload) + 15) // 16
    counters = b"".join((i + 1).to_bytes(16, "little") for i in range(blocks))
    encryptor = Cipher(algorithms.AES(aes_key), modes.ECB()).encryptor()
    keystream = encryptor.update(counters) + encryptor.finalize()
    cipher = bytes(a ^ b for a, b in zip(payload, keystream))
    mac = hmac.HMAC(mac_key, hashes.SHA1())
    mac.update(cipher)
    return salt + verifier + cipher + mac.finalize()[:10]


def raw_data(archive_bytes, info):
    p = info.header_offset
    name_length, extra_length = struct.unpack_from("<HH", archive_bytes, p + 26)
    start = p + 30 + name_length + extra_length
    return archive_bytes[start:start + info.compress_size]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--password", default="secret")
    parser.add_argument("--strength", type=int, default=3, choices=(1, 2, 3))
    parser.add_argument("--version", type=int, default=1, choices=(1, 2))
    parser.add_argument("--salt")
    parser.add_argument("input")
    parser.add_argument("output")
    args = parser.parse_args()
    password = args.password.encode()
    salt_size = 4 * (args.strength + 1)
    archive_bytes = open(args.input, "rb").read()
    out, central = bytearray(), bytearray()
    members = zipfile.ZipFile(args.input).infolist()
    for info in members:
        name = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        salt = bytes.fromhex(args.salt) if args.salt else os.urandom(salt_size)
        assert len(salt) == salt_size
        data = encrypt(password, args.strength, salt, raw_data(archive_bytes, info))
        crc = info.CRC if args.version == 1 else 0
        flags = (info.flag_bits & ~0x0008) | 1  # no data descriptor: sizes are in the header
        extra = struct.pack("<HHH2sBH", 0x9901, 7, args.version, b"AE", args.strength,
                            info.compress_type)
        dos_date = (info.date_time[0] - 1980) << 9 | info.date_time[1] << 5 | info.date_time[2]
        dos_time = info.date_time[3] << 11 | info.date_time[4] << 5 | info.date_time[5] // 2
        fields = struct.pack("<HHHHHIIIHH", 51, flags, 99, dos_time, dos_date, crc, len(data),
                             info.file_size, len(name), len(extra))
        offset = len(out)
        out += b"PK\x03\x04" + fields + name + extra + data
        central += (b"PK\x01\x02" + struct.pack("<H", 63) + fields +
                    struct.pack("<HHHII", 0, 0, 0, info.external_attr, offset) + name + extra)
    count = len(members)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(out), 0)
    open(args.output, "wb").write(out + central + end)


main()
