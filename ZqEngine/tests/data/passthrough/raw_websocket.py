"""A websocket by hand on a socket of its own, for clients that a websocket library would not let
behave as the tests need (a frame sent whole however early the host refuses it, a frame header
and part of its payload): the upgrade, frames out masked with zeros, frames in."""
import socket

GUARD = 60


def frame_header(length, opcode=0x1):
    """A client's frame header for `length` bytes of payload, masked with zeros."""
    if length < 126:
        head = bytes([0x80 | opcode, 0x80 | length])
    elif length < 65536:
        head = bytes([0x80 | opcode, 0x80 | 126]) + length.to_bytes(2, "big")
    else:
        head = bytes([0x80 | opcode, 0x80 | 127]) + length.to_bytes(8, "big")
    return head + b"\0\0\0\0"


def frame(text):
    data = text.encode()
    return frame_header(len(data)) + data


class Raw:
    """The upgrade on `path` of 127.0.0.1:`port` from `address`, then frames out and in."""

    def __init__(self, path, address="127.0.0.1", port=8081):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=GUARD, source_address=(address, 0))
        self.socket.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                             % path).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            data = self.socket.recv(4096)
            if not data:
                raise RuntimeError("no answer to the upgrade")
            self.buffer += data
        answer, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if not answer.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("upgrade answered %r" % answer[:40])

    def receive(self):
        """(opcode, payload) of the next frame; (None, b"") when the host let go."""
        def need(count):
            while len(self.buffer) < count:
                data = self.socket.recv(65536)
                if not data:
                    return False
                self.buffer += data
            return True
        try:
            if not need(2):
                return None, b""
            length = self.buffer[1] & 0x7F
            at = 2
            if length == 126:
                if not need(4):
                    return None, b""
                length, at = int.from_bytes(self.buffer[2:4], "big"), 4
            elif length == 127:
                if not need(10):
                    return None, b""
                length, at = int.from_bytes(self.buffer[2:10], "big"), 10
            if not need(at + length):
                return None, b""
        except OSError:
            return None, b""
        opcode, payload = self.buffer[0] & 0x0F, self.buffer[at:at + length]
        self.buffer = self.buffer[at + length:]
        return opcode, payload

    def close_code(self):
        """The code of the host's close frame, skipping other frames; None when none came."""
        while True:
            opcode, payload = self.receive()
            if opcode is None:
                return None
            if opcode == 0x8:
                return int.from_bytes(payload[:2], "big") if len(payload) >= 2 else 1005

    def send_until_refused(self, data):
        try:
            self.socket.sendall(data)
            return True
        except OSError:
            return False

    def close(self):
        self.socket.close()
