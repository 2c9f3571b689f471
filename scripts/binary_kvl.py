"""The binary key-value list format of array descriptions and host configurations.

vari_length: a length in 1 to 8 bytes whose first byte's leading bits tell the count.
binary_value / binary_body: a value or a key-value list (dict) in the binary form.
"""

import struct


def vari_length(value):
    length = 1
    while length < 8 and value >> (7 * length):
        length += 1
    data = bytearray(value.to_bytes(length, "big"))
    data[0] |= 0x80 >> (length - 1)
    return bytes(data)


def binary_value(value):
    if value is None:
        return b"\x09"
    if value is True:
        return b"\x01"
    if value is False:
        return b"\x02"
    if isinstance(value, (int, float)):
        return b"\x03" + struct.pack("<d", float(value))
    if isinstance(value, str):
        data = value.encode()
        return b"\x05" + vari_length(len(data)) + data
    if isinstance(value, bytes):
        return b"\x06" + vari_length(len(value)) + value
    if isinstance(value, dict):
        return b"\x07" + binary_body(value)
    if isinstance(value, list):
        body = b"".join(binary_value(v) for v in value)
        return b"\x08" + struct.pack("<Q", len(body)) + body
    raise TypeError(type(value))


def binary_body(pairs):
    body = b"".join(vari_length(len(k.encode())) + k.encode() + binary_value(v) for k, v in pairs.items())
    return struct.pack("<Q", len(body)) + body
