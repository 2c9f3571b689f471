"""Malformed, over-long and ambiguous HTTP requests against a server, each on its own connection.

Usage: http_refusals.py HOST PORT PATH [--tls AUTHORITY]
Sends each request of the table below to HOST:PORT (PATH is the target of the requests that a
servlet must take: the well-formed ones and those whose fault lies in the body), reads the
answer's head and the body its Content-Length announces, then, on plain TCP, reads on until
the server closes. With --tls the connection is TLS to "localhost" trusting AUTHORITY, and it
ends after the answer (TLS has no half close). Prints one line per request,
"CASE <name> WANT <status> GOT <status> ENDING <ending>", where a status is the answer's code,
NONE for no answer, or OTHER (wanted only) for any answer but 400 and 431; the ending is EOF,
RESET, TIMEOUT or ANSWERED (TLS). Then "DONE <count>".
"""
import socket
import ssl
import sys


def cases(path):
    head = "GET %s HTTP/1.1\r\nHost: x\r\n" % path
    post = "POST %s HTTP/1.1\r\nHost: x\r\n" % path
    return [
        # Header over 8192 bytes: 431.
        ("long-field", 431, head + "X-Long: " + "h" * 8193 + "\r\n\r\n"),
        ("many-fields", 431, head + "".join("X-Field-%03d: %s\r\n" % (i, "f" * 40) for i in range(200)) + "\r\n"),
        ("long-header-in-one-write", 431, head + "X-Long: " + "h" * 65536 + "\r\n\r\n"),
        ("long-request-line", 431, "GET /" + "a" * 9000 + " HTTP/1.1\r\nHost: x\r\n\r\n"),
        # Not HTTP, or a body length that two readers could take differently: 400.
        ("not-http", 400, "HELLO THERE\r\n\r\n"),
        ("two-equal-lengths", 400, post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc"),
        ("two-lengths", 400, post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"),
        ("length-list", 400, post + "Content-Length: 3, 3\r\n\r\nabc"),
        ("length-not-a-number", 400, post + "Content-Length: 3x\r\n\r\nabc"),
        ("length-and-chunked", 400, post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
        ("chunked-and-length", 400, post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
        ("chunked-twice", 400, post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"),
        ("coding-list", 400, post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"),
        ("unknown-coding", 400, post + "Transfer-Encoding: gzip\r\n\r\nabc"),
        ("chunked-on-http-1.0", 400,
         "POST %s HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" % path),
        ("chunk-size-not-hex", 400, head + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"),
        ("chunk-without-line-end", 400, head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX0\r\n\r\n"),
        ("folded-field", 400, head + "X-A: one\r\n two\r\n\r\n"),
        ("folded-with-tab", 400, head + "X-A: one\r\n\ttwo\r\n\r\n"),
        ("folded-first-field", 400, "GET %s HTTP/1.1\r\nHost: x\r\n y\r\n\r\n" % path),
        # A body above the limit is not read: the connection closes without an answer.
        ("body-over-the-limit", None, post + "Content-Length: 10485761\r\n\r\n"),
        # Well-formed: whatever the servlet answers.
        ("well-formed", "OTHER", head + "Connection: close\r\n\r\n"),
        ("well-formed-chunked", "OTHER",
         head + "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
        ("well-formed-space-in-value", "OTHER", head + "Connection: close\r\nX-A: one two\r\n\r\n"),
    ]


def exchange(host, port, request, context):
    connection = socket.create_connection((host, port), timeout=30)
    if context:
        connection = context.wrap_socket(connection, server_hostname="localhost")
    received = bytearray()
    status = "NONE"
    try:
        connection.sendall(request)
    except (BrokenPipeError, ConnectionResetError):
        pass
    try:
        length = None
        while True:
            if status == "NONE" and b"\r\n\r\n" in received:
                head, _, rest = bytes(received).partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                status = lines[0].split(" ")[1]
                length = 0
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value.strip())
                received = bytearray(rest)
            if status != "NONE" and context and len(received) >= length:
                return status, "ANSWERED"
            data = connection.recv(65536)
            if not data:
                return status, "EOF"
            received += data
    except (ConnectionResetError, ssl.SSLError):
        return status, "RESET"
    except socket.timeout:
        return status, "TIMEOUT"
    finally:
        connection.close()


def main():
    host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    context = None
    if len(sys.argv) > 5 and sys.argv[4] == "--tls":
        context = ssl.create_default_context(cafile=sys.argv[5])
    table = cases(path)
    for name, want, request in table:
        got, ending = exchange(host, port, request.encode("latin-1"), context)
        print("CASE %s WANT %s GOT %s ENDING %s" % (name, "NONE" if want is None else want, got, ending),
              flush=True)
    print("DONE %d" % len(table), flush=True)


if __name__ == "__main__":
    main()
