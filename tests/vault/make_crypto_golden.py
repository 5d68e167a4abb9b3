#!/usr/bin/env python3
"""Prints the golden rows of crypto_golden_test.cpp, computed apart from our C++ code.

XChaCha20-Poly1305 is HChaCha20 (below) in front of the IETF ChaCha20-Poly1305 of
python3-cryptography; HKDF and HMAC come from the standard library. Run it and paste its
output only when a new label or info text is added: the existing rows must never change.
"""

import hashlib
import hmac
import re
import struct
import sys
from pathlib import Path

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

KEY = bytes(range(32))
NONCE = bytes(range(0x40, 0x58))
PLAINTEXT = b"zarn golden"


def hchacha20(key: bytes, nonce16: bytes) -> bytes:
    def rotl(v, c):
        return ((v << c) & 0xFFFFFFFF) | (v >> (32 - c))

    def quarter(s, a, b, c, d):
        s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 16)
        s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 12)
        s[a] = (s[a] + s[b]) & 0xFFFFFFFF; s[d] = rotl(s[d] ^ s[a], 8)
        s[c] = (s[c] + s[d]) & 0xFFFFFFFF; s[b] = rotl(s[b] ^ s[c], 7)

    s = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574]
    s += list(struct.unpack("<8I", key)) + list(struct.unpack("<4I", nonce16))
    for _ in range(10):
        quarter(s, 0, 4, 8, 12); quarter(s, 1, 5, 9, 13); quarter(s, 2, 6, 10, 14); quarter(s, 3, 7, 11, 15)
        quarter(s, 0, 5, 10, 15); quarter(s, 1, 6, 11, 12); quarter(s, 2, 7, 8, 13); quarter(s, 3, 4, 9, 14)
    return struct.pack("<8I", *(s[0:4] + s[12:16]))


def xchacha_seal(key: bytes, nonce: bytes, plaintext: bytes, ad: bytes) -> bytes:
    sub = hchacha20(key, nonce[:16])
    return nonce + ChaCha20Poly1305(sub).encrypt(b"\0" * 4 + nonce[16:], plaintext, ad)


def hkdf32(ikm: bytes, info: bytes) -> bytes:
    prk = hmac.new(b"\0" * 32, ikm, hashlib.sha256).digest()
    return hmac.new(prk, info + b"\x01", hashlib.sha256).digest()


def self_check():
    # The published XChaCha20-Poly1305 example (the "sunscreen" text).
    key = bytes(range(0x80, 0xA0))
    nonce = bytes(range(0x40, 0x58))
    ad = bytes.fromhex("50515253c0c1c2c3c4c5c6c7")
    text = (b"Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
            b"future, sunscreen would be it.")
    got = xchacha_seal(key, nonce, text, ad)
    assert got[24:40].hex() == "bd6d179d3e83d43b9576579493c0e939", got.hex()
    assert got[-16:].hex() == "c0875924c1c7987947deafd8780acf49", got.hex()


def main():
    self_check()
    header = Path(__file__).resolve().parents[2] / "src/vault/crypto/crypto_labels.hpp"
    texts = re.findall(r"constexpr std::string_view (k\w+) = \"([^\"]*)\"", header.read_text())
    for name, text in texts:
        if name.endswith("Info"):
            out = hkdf32(KEY, text.encode())
            print(f"    {{Use::Hkdf, labels::{name}, \"{out.hex()}\"}},")
        elif name in ("kTeamScope", "kSafetyCode"):
            out = hmac.new(KEY, text.encode(), hashlib.sha256).digest()
            print(f"    {{Use::Hmac, labels::{name}, \"{out.hex()}\"}},")
        else:
            out = xchacha_seal(KEY, NONCE, PLAINTEXT, text.encode())
            print(f"    {{Use::Seal, labels::{name}, \"{out.hex()}\"}},")


if __name__ == "__main__":
    sys.exit(main())
