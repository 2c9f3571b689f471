#!/usr/bin/env python3
"""Checks a recording of version 5.1 independently of the program that wrote it.

Usage: check-recording-5-1.py <file or folder of slice files> [--password-env <variable>]

The password of an encrypted recording is read from the named environment variable.

Parses the prefix, the key block, the metadata section and every slice; recomputes the metadata
digest, each slice digest and the chain digests; unwraps the content key with
`openssl pkey -passin` and `openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:oaep` (and checks
it against python3-cryptography's RSA-OAEP); decrypts every sealed section with
`openssl enc -d -aes-128-cbc`. Prints one JSON object: the schemes, the streams, the slices and
one entry per block [group, stream, timestamp, sha256 of the data]. Exits with 1 and a message on
the first fault.
"""

import base64
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

MARKER = struct.pack("<Q", 0xA5E33F046CE15AC8)
DIGESTS = {2: hashlib.sha256, 3: hashlib.sha1}


class Fault(Exception):
    pass


def read_recording(path):
    if os.path.isdir(path):
        # A folder of slice files: their bytes in the order of their names.
        names = sorted(n for n in os.listdir(path) if not n.startswith("."))
        return b"".join(open(os.path.join(path, n), "rb").read() for n in names)
    with open(path, "rb") as f:
        return f.read()


def varuint(data, at):
    first = data[at]
    if first == 0:
        return 0, at + 1
    length = 8 - first.bit_length() + 1
    value = first & (0xFF >> length)
    for i in range(1, length):
        value = (value << 8) | data[at + i]
    return value, at + length


def kvl(data, at):
    """A key-value list: (dict of its scalar entries, position after it)."""
    (length,) = struct.unpack_from("<Q", data, at)
    end = at + 8 + length
    if end > len(data):
        raise Fault("key-value list longer than its section")
    entries = {}
    at += 8
    while at < end:
        key_length, at = varuint(data, at)
        key = data[at : at + key_length].decode()
        at += key_length
        kind = data[at]
        at += 1
        if kind in (1, 2, 9):
            value = {1: True, 2: False, 9: None}[kind]
        elif kind == 3:
            (value,) = struct.unpack_from("<d", data, at)
            at += 8
        elif kind in (5, 6):
            size, at = varuint(data, at)
            value = data[at : at + size]
            value = value.decode() if kind == 5 else value
            at += size
        elif kind in (7, 8):
            (size,) = struct.unpack_from("<Q", data, at)
            value = None
            at += 8 + size
        else:
            raise Fault("unknown value type %d" % kind)
        entries[key] = value
    return entries, end


def run(command, data=None):
    result = subprocess.run(command, input=data, capture_output=True)
    if result.returncode != 0:
        raise Fault("%s failed: %s" % (command[:2], result.stderr.decode(errors="replace").strip()))
    return result.stdout


def load_private_key(serialization, pem, password):
    """The key without OpenSSL's check of its primes (a quarter of a second for 4096 bits, every
    run): whether the key is sound is its generator's matter; this unwraps one content key."""
    try:
        return serialization.load_pem_private_key(pem, password, unsafe_skip_rsa_key_validation=True)
    except TypeError:
        # Before python3-cryptography 39 the backend holds the switch, for tests.
        from cryptography.hazmat.backends.openssl.backend import backend

        if not hasattr(backend, "_rsa_skip_check_key"):
            return serialization.load_pem_private_key(pem, password)
        saved = backend._rsa_skip_check_key
        backend._rsa_skip_check_key = True
        try:
            return serialization.load_pem_private_key(pem, password)
        finally:
            backend._rsa_skip_check_key = saved


def unwrap_key(key_block, password, folder):
    pem = key_block["EncryptedPrivateRSAPemKey"]
    wrapped = base64.b64decode(key_block["Base64EncryptedKey"], validate=True)
    encrypted_pem = os.path.join(folder, "encrypted.pem")
    plain_pem = os.path.join(folder, "plain.pem")
    wrapped_path = os.path.join(folder, "wrapped.bin")
    with open(encrypted_pem, "w") as f:
        f.write(pem)
    with open(wrapped_path, "wb") as f:
        f.write(wrapped)
    os.environ["ZQ_CHECK_PASSWORD"] = password
    run(["openssl", "pkey", "-in", encrypted_pem, "-passin", "env:ZQ_CHECK_PASSWORD", "-out", plain_pem])
    key = run(["openssl", "pkeyutl", "-decrypt", "-inkey", plain_pem, "-in", wrapped_path,
               "-pkeyopt", "rsa_padding_mode:oaep"])
    try:
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import padding

        private = load_private_key(serialization, pem.encode(), password.encode())
        again = private.decrypt(wrapped, padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(),
                                                      label=None))
        if again != key:
            raise Fault("openssl and python3-cryptography unwrap different keys")
    except ImportError:
        pass
    if len(key) != 16:
        raise Fault("the content key has %d bytes" % len(key))
    return key


def decrypt(section, key, folder):
    if len(section) < 32 or len(section) % 16 != 0:
        raise Fault("a sealed section of %d bytes" % len(section))
    iv, cipher = section[:16], section[16:]
    path = os.path.join(folder, "section.bin")
    with open(path, "wb") as f:
        f.write(cipher)
    return run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(), "-in", path])


def check(path, password):
    data = read_recording(path)
    if data[:4] != b"ZQLF" or struct.unpack_from("<HH", data, 4) != (5, 1):
        raise Fault("not a 5.1 recording")
    (header_length,) = struct.unpack_from("<I", data, 8)
    hashing, encryption = data[12], data[13]
    if header_length > len(data):
        raise Fault("header length beyond the file")
    digest = DIGESTS.get(hashing)
    d = digest().digest_size if digest else 0
    trailer = 2 * d + 28
    at = 14
    key = None
    with tempfile.TemporaryDirectory() as folder:
        if encryption == 1:
            size, at = varuint(data, at)
            key_block, end = kvl(data, at)
            if end != at + size:
                raise Fault("key block length")
            at = end
            key = unwrap_key(key_block, password, folder)
        elif encryption != 0:
            raise Fault("unknown encryption scheme %d" % encryption)
        section = data[at : header_length - d]
        plain = decrypt(section, key, folder) if key else section
        (body_length,) = struct.unpack_from("<q", plain, 0)
        if encryption == 0 and 8 + body_length != len(plain):
            raise Fault("metadata section length")
        body = plain[8 : 8 + body_length]
        chain = b""
        if digest:
            chain = digest(plain[: 8 + body_length]).digest()
            if chain != data[header_length - d : header_length]:
                raise Fault("metadata digest")
        streams = {}
        pos = 0
        if body[0] != 0:
            raise Fault("no source header")
        _, pos = kvl(body, 1)
        while pos < len(body):
            kind = body[pos]
            pos += 1
            if kind == 1:
                _, pos = varuint(body, pos)
                _, pos = kvl(body, pos)
            elif kind == 2:
                group, pos = varuint(body, pos)
                stream, pos = varuint(body, pos)
                identifier, pos = varuint(body, pos)
                block_size, pos = varuint(body, pos)
                _, pos = kvl(body, pos)
                streams[identifier] = (group, stream, block_size)
            elif kind == 16:
                break
            else:
                raise Fault("metadata record type %d" % kind)

        slices = []
        blocks = []
        at = header_length
        previous_end = None
        while at < len(data):
            # The trailer ends at the first marker whose slice length points back here.
            search = at + trailer - 8
            while True:
                marker = data.find(MARKER, search)
                if marker < 0:
                    break
                (length,) = struct.unpack_from("<I", data, marker - 4)
                if marker + 8 - length == at:
                    break
                search = marker + 1
            if marker < 0:
                break  # an unfinished slice at the end
            t = data[marker + 8 - trailer : marker + 8]
            start, end = struct.unpack_from("<qq", t, d)
            if previous_end is not None and start != previous_end:
                raise Fault("slice at %d starts at %d, not at the end %d of the one before" % (at, start, previous_end))
            kind = data[at]
            content = data[at + 1 : marker + 8 - trailer]
            if kind == 1:
                plain = decrypt(content, key, folder) if key else content
                if digest:
                    slice_digest = digest(plain).digest()
                    if slice_digest != t[:d]:
                        raise Fault("slice digest of the slice at %d" % at)
                pos = 0
                while True:
                    value, pos = varuint(plain, pos)
                    if value == 3:
                        break
                    if value < 16:
                        continue
                    (timestamp,) = struct.unpack_from("<q", plain, pos)
                    pos += 8
                    group, stream, block_size = streams[value]
                    size = block_size
                    if size == 0:
                        size, pos = varuint(plain, pos)
                    blocks.append([group, stream, timestamp, hashlib.sha256(plain[pos : pos + size]).hexdigest()])
                    pos += size
                if pos != len(plain):
                    raise Fault("bytes after the end record of the slice at %d" % at)
            elif kind != 0:
                raise Fault("slice type %d" % kind)
            if digest:
                expected = digest(chain + t[:d] + t[d : d + 16]).digest()
                if expected != t[d + 16 : 2 * d + 16]:
                    raise Fault("chain digest of the slice at %d" % at)
                chain = expected
            slices.append([at, length, start, end])
            previous_end = end
            at = marker + 8
    return {"hashing": hashing, "encryption": encryption, "header_length": header_length, "slices": slices,
            "tail": len(data) - at, "blocks": blocks}


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    password = ""
    if "--password-env" in sys.argv:
        password = os.environ.get(sys.argv[sys.argv.index("--password-env") + 1], "")
    try:
        print(json.dumps(check(sys.argv[1], password)))
    except (Fault, KeyError, IndexError, struct.error, ValueError) as error:
        print("check-recording-5-1: %s: %s" % (sys.argv[1], error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
