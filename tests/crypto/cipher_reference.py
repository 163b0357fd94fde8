#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""An independent model of the password-field cipher, written from docs/format.md.

The constants are read from the document's constant table, the cipher is
implemented from the document's prose, and the result is checked three ways:

  * the test vectors printed in the document must be what this model computes;
  * the C++ cipher (through the crypto_vectors program) must give the same
    registers, keystream and header fields, for the document's vectors and for
    a few hundred generated keys (zero bytes and bytes of 0x80 and more included);
  * with --print, the vector section of the document is printed from the model.

Usage: cipher_reference.py DOC [VECTOR_PROGRAM] | cipher_reference.py DOC --print
"""

import random
import re
import subprocess
import sys

MASK32 = 0xFFFFFFFF
KEY_CHARS = 12

# The vectors the document carries: (label, key bytes).
DOC_KEYS = [
    ("empty key", b""),
    ("one character", b"k"),
    ("five characters", b"plumb"),
    ("PASSWORD_FIELD_KEY", None),  # filled from the constant table
    ("bytes of 0x80 and more", b"caf\xe9-na\xefve!!"),
]
DOC_PASSWORD = b"Kiwi-Orchard 7"
DOC_HEADER_COUNT = 2
STREAM_BYTES = 32


def read_constants(doc_text):
    """The cipher's constants from the document's table rows: | `NAME` | `value` | ..."""
    found = {}
    for name, value in re.findall(r"^\|\s*`([A-Z_]+)`\s*\|\s*`([^`]+)`", doc_text, re.M):
        found[name] = value
    wanted = ["CRYPTO_START_A", "CRYPTO_START_B", "CRYPTO_START_C",
              "CRYPTO_TAP_A", "CRYPTO_TAP_B", "CRYPTO_TAP_C",
              "CRYPTO_ZERO_MASK_A", "CRYPTO_ZERO_MASK_B", "CRYPTO_ZERO_MASK_C",
              "CRYPTO_ONE_MASK_A", "CRYPTO_ONE_MASK_B", "CRYPTO_ONE_MASK_C",
              "CRYPTO_DEFAULT_KEY", "PASSWORD_FIELD_KEY"]
    missing = [n for n in wanted if n not in found]
    if missing:
        raise SystemExit("constant table lacks " + ", ".join(missing))
    c = {n: int(found[n], 16) for n in wanted if not n.endswith("_KEY")}
    c["CRYPTO_DEFAULT_KEY"] = found["CRYPTO_DEFAULT_KEY"].encode("ascii")
    c["PASSWORD_FIELD_KEY"] = found["PASSWORD_FIELD_KEY"].encode("ascii")
    return c


class Cipher:
    def __init__(self, c):
        self.c = c
        self.start = [c["CRYPTO_START_A"], c["CRYPTO_START_B"], c["CRYPTO_START_C"]]
        self.tap = [c["CRYPTO_TAP_A"], c["CRYPTO_TAP_B"], c["CRYPTO_TAP_C"]]
        self.zero = [c["CRYPTO_ZERO_MASK_A"], c["CRYPTO_ZERO_MASK_B"], c["CRYPTO_ZERO_MASK_C"]]
        self.one = [c["CRYPTO_ONE_MASK_A"], c["CRYPTO_ONE_MASK_B"], c["CRYPTO_ONE_MASK_C"]]
        self.reg = list(self.start)

    def set_key(self, key):
        work = bytearray(key) if key else bytearray(self.c["CRYPTO_DEFAULT_KEY"])
        i = 0
        while len(work) < KEY_CHARS:  # append character i, i = 0, 1, 2, ...
            work.append(work[i])
            i += 1
        for r in range(3):
            value = 0
            for ch in work[4 * r:4 * r + 4]:
                signed = ch - 256 if ch >= 0x80 else ch
                value = ((value << 8) | (signed & MASK32)) & MASK32
            self.reg[r] = value if value else self.start[r]

    def step(self, r):
        if self.reg[r] & 1:
            self.reg[r] = (self.reg[r] ^ (self.tap[r] >> 1)) | self.one[r]
            return 1
        self.reg[r] = (self.reg[r] >> 1) & self.zero[r]
        return 0

    def next_byte(self):
        b, c, k = self.reg[1] & 1, self.reg[2] & 1, 0
        for _ in range(8):
            if self.step(0):
                b = self.step(1)
            else:
                c = self.step(2)
            k = ((k << 1) | (b ^ c)) & 0xFF
        return k

    def keystream(self, key, count):
        self.set_key(key)
        return bytes(self.next_byte() for _ in range(count))

    def registers(self, key):
        self.set_key(key)
        return tuple(self.reg)


def password_field(cipher, password):
    stream = cipher.keystream(cipher.c["PASSWORD_FIELD_KEY"], len(password))
    field = bytes(p ^ k for p, k in zip(password, stream))
    return field + bytes(40 - len(field))


def header_bytes(count, field, length):
    return (count.to_bytes(4, "little") + field
            + (length & MASK32).to_bytes(4, "little"))


def hexs(data):
    return " ".join("%02X" % b for b in data)


def doc_keys(c):
    return [(label, c["PASSWORD_FIELD_KEY"] if key is None else key) for label, key in DOC_KEYS]


def render_vectors(cipher):
    """The vector blocks exactly as the document carries them."""
    out = []
    for label, key in doc_keys(cipher.c):
        regs = cipher.registers(key)
        stream = cipher.keystream(key, STREAM_BYTES)
        out.append("key:        %s (%s)" % (hexs(key) if key else "-", label))
        out.append("registers:  A=%08X B=%08X C=%08X" % regs)
        out.append("keystream:  %s" % hexs(stream[:16]))
        out.append("            %s" % hexs(stream[16:]))
        out.append("")
    field = password_field(cipher, DOC_PASSWORD)
    header = header_bytes(DOC_HEADER_COUNT, field, len(DOC_PASSWORD))
    out.append("password:   %s (\"%s\")" % (hexs(DOC_PASSWORD), DOC_PASSWORD.decode("ascii")))
    out.append("length:     %d" % len(DOC_PASSWORD))
    for i in range(0, 40, 16):
        out.append("%s%s" % ("field:      " if i == 0 else "            ", hexs(field[i:i + 16])))
    for i in range(0, 48, 16):
        out.append("%s%s" % ("header:     " if i == 0 else "            ", hexs(header[i:i + 16])))
    return "\n".join(out).rstrip("\n")


def doc_vector_block(doc_text):
    """The text of the fenced block that follows the line '<!-- vectors -->'."""
    m = re.search(r"<!-- vectors -->\s*```text\n(.*?)\n```", doc_text, re.S)
    if not m:
        raise SystemExit("the document has no vector block")
    return m.group(1).rstrip("\n")


def check_program(cipher, program):
    """Compares the C++ cipher with the model over the document's keys and generated ones."""
    rng = random.Random(20240611)
    keys = [key for _, key in doc_keys(cipher.c)]
    for _ in range(300):
        length = rng.choice([0, 1, 2, 3, 4, 5, 7, 11, 12, 13, 20, 64, 65, 200])
        pool = rng.choice([range(0x20, 0x7F), range(0, 256), [0, 0x41, 0x80, 0xFF]])
        keys.append(bytes(rng.choice(pool) for _ in range(length)))
    passwords = [DOC_PASSWORD, b"a", b"A" * 39, bytes(range(0x80, 0x80 + 39)), b"A" * 40, b""]
    for _ in range(50):
        passwords.append(bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 40))))

    request = []
    for key in keys:
        request.append("key %s %d" % (key.hex() or "-", 64))
    for pw in passwords:
        request.append("field %s" % (pw.hex() or "-"))
    request.append("header %d %s" % (DOC_HEADER_COUNT, DOC_PASSWORD.hex()))
    run = subprocess.run([program], input="\n".join(request) + "\n", capture_output=True,
                         text=True, check=True)
    lines = run.stdout.splitlines()
    if len(lines) != len(request):
        raise SystemExit("vector program answered %d of %d requests" % (len(lines), len(request)))

    failures = 0
    for req, got, key in zip(request[:len(keys)], lines[:len(keys)], keys):
        want = "%08x %08x %08x %s" % (cipher.registers(key) + (cipher.keystream(key, 64).hex(),))
        if got != want:
            failures += 1
            print("MISMATCH %s\n  c++:   %s\n  model: %s" % (req, got, want))
    fields = len(keys) + len(passwords)
    for req, got, pw in zip(request[len(keys):fields], lines[len(keys):fields], passwords):
        if 1 <= len(pw) <= 39 and 0 not in pw:
            field = password_field(cipher, pw)
            want = "1 %d %s" % (len(pw), field.hex()) if field[0] else "0 0 " + "00" * 40
        else:
            want = "0 0 " + "00" * 40
        if got != want:
            failures += 1
            print("MISMATCH %s\n  c++:   %s\n  model: %s" % (req, got, want))
    want = header_bytes(DOC_HEADER_COUNT, password_field(cipher, DOC_PASSWORD),
                        len(DOC_PASSWORD)).hex()
    if lines[-1] != want:
        failures += 1
        print("MISMATCH %s\n  c++:   %s\n  model: %s" % (request[-1], lines[-1], want))
    return failures


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    with open(argv[1], encoding="utf-8") as f:
        doc_text = f.read()
    cipher = Cipher(read_constants(doc_text))
    rendered = render_vectors(cipher)
    if len(argv) > 2 and argv[2] == "--print":
        print(rendered)
        return 0

    failures = 0
    if doc_vector_block(doc_text) != rendered:
        failures += 1
        print("the document's vectors differ from the model's:\n" + rendered)
    if len(argv) > 2:
        failures += check_program(cipher, argv[2])
    print("failures: %d" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
