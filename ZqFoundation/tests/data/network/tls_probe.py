"""A TLS client for the server tests, checking the server's certificates against a test authority.

Usage: tls_probe.py PORT CA_FILE MODE [REQUEST_HEX]
Connects to localhost:PORT, runs the handshake, sends the request (default: a GET of / with
"Connection: close") and prints one line per event:
  STATUS <status line of the answer>
  CLOSE_NOTIFY <seconds>   the server's close_notify arrived, seconds after the request
  RAGGED <seconds>         the TCP connection ended without close_notify
  EOF <seconds>            (mode "silent") the server closed the TCP connection, seconds after
                           its close_notify
  HANDSHAKE_FAILED <reason>
Modes:
  close    reads the whole answer, then answers the server's close_notify with its own
  silent   reads the whole answer and the server's close_notify, never sends its own, and
           waits until the server drops the TCP connection
"""
import socket
import ssl
import sys
import time


def main():
    port, cafile, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    request = bytes.fromhex(sys.argv[4]) if len(sys.argv) > 4 else b"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
    context = ssl.create_default_context(cafile=cafile)
    raw = socket.create_connection(("127.0.0.1", port))
    try:
        tls = context.wrap_socket(raw, server_hostname="localhost", suppress_ragged_eofs=False)
    except (ssl.SSLError, OSError) as error:
        print("HANDSHAKE_FAILED %s" % error, flush=True)
        return
    tls.sendall(request)
    sent = time.monotonic()
    received = bytearray()
    try:
        while True:
            data = tls.recv(65536)
            if not data:
                break
            received += data
    except ssl.SSLEOFError:
        print("STATUS %s" % bytes(received).split(b"\r\n")[0].decode(), flush=True)
        print("RAGGED %.3f" % (time.monotonic() - sent), flush=True)
        return
    print("STATUS %s" % bytes(received).split(b"\r\n")[0].decode(), flush=True)
    notified = time.monotonic()
    print("CLOSE_NOTIFY %.3f" % (notified - sent), flush=True)
    if mode == "close":
        tls.unwrap()
        return
    plain = socket.socket(fileno=tls.detach())
    plain.settimeout(60)
    try:
        while plain.recv(65536):
            pass
    except OSError:
        pass
    print("EOF %.3f" % (time.monotonic() - notified), flush=True)


if __name__ == "__main__":
    main()
