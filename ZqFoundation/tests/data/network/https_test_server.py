"""HTTPS server on the loopback interface for the tests, with byte ranges and faults on request.

Usage: https_test_server.py CERT KEY ROOT
Serves the files below ROOT on 127.0.0.1 at a free port, which it prints as "PORT <n>" once it
listens. A first path element names how a request is answered:
  /<file>              correct replies: 206 with exactly the range asked for, else 200
  /ignore-range/<file> 200 with the whole file, whatever range was asked for
  /short/<file>        206 with one byte less than asked for
  /long/<file>         206 with one byte more than asked for
  /shifted/<file>      206 with the right length, but from one byte further on (and saying so)
  /no-length/<file>    HEAD replies without a content length
  /status-404/<file>   404
  /trickle/<file>      the right reply, its body in 20 pieces 50 ms apart
  /stall/<file>        the right header and the first byte of the body, then silence for 6 s (a
                       client's limit of 5 s ends first, by a second)
  /huge/<file>         200 announcing a body of 10**12 bytes, then silence for 5 s
  /chunked/<file>      the right reply in chunked transfer coding
  /chunked-long/<file> 206 in chunked transfer coding with one byte more than asked for
A query is ignored; a target with a fragment ("#") is answered with 400. Every reply carries "X-Sni" with the server name the client sent ("-" for none) and
"X-Authorization" with the client's authorization field ("-" for none).
"""
import http.server
import os
import re
import ssl
import sys
import time

cert, key, root = sys.argv[1:4]
MODES = {"ignore-range", "short", "long", "shifted", "no-length", "status-404", "trickle", "stall", "huge", "chunked",
         "chunked-long"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def split(self):
        path = self.path.split("?", 1)[0].split("#", 1)[0].lstrip("/")
        parts = path.split("/", 1)
        if len(parts) == 2 and parts[0] in MODES:
            return parts[0], parts[1]
        return "", path

    def common_headers(self):
        self.send_header("X-Sni", getattr(self.connection, "zq_sni", None) or "-")
        self.send_header("X-Authorization", self.headers.get("Authorization", "-"))

    def reply(self, status, body, length=None, content_range=None, send_body=True, mode=""):
        self.send_response(status)
        self.common_headers()
        if content_range:
            self.send_header("Content-Range", content_range)
        chunked = mode.startswith("chunked")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif mode == "huge":
            self.send_header("Content-Length", str(10**12))
        elif length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        if not send_body:
            return
        if chunked:
            for start in range(0, len(body), 300):
                piece = body[start:start + 300]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif mode == "trickle":
            step = max(1, -(-len(body) // 20))
            for start in range(0, len(body), step):
                self.wfile.write(body[start:start + step])
                time.sleep(0.05)
        elif mode in ("stall", "huge"):
            self.wfile.write(body[:1])
            time.sleep(6 if mode == "stall" else 5)
            self.close_connection = True
        else:
            self.wfile.write(body)

    def answer(self, send_body):
        if "#" in self.path:
            self.reply(400, b"", 0, send_body=send_body)
            return
        mode, name = self.split()
        path = os.path.join(root, name)
        if mode == "status-404" or not os.path.isfile(path):
            self.reply(404, b"", 0, send_body=send_body)
            return
        data = open(path, "rb").read()
        if not send_body:
            if mode == "no-length":
                self.send_response(200)
                self.common_headers()
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
            else:
                self.reply(200, b"", len(data), send_body=False)
            return
        match = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
        if not match or mode in ("ignore-range", "huge"):
            self.reply(200, data, len(data), mode=mode)
            return
        first, last = int(match.group(1)), min(int(match.group(2)), len(data) - 1)
        if mode == "short":
            last -= 1
        elif mode in ("long", "chunked-long"):
            last += 1
        elif mode == "shifted":
            first, last = first + 1, last + 1
        body = data[first:last + 1]
        self.reply(206, body, len(body), "bytes %d-%d/%d" % (first, first + len(body) - 1, len(data)), mode=mode)

    def do_HEAD(self):
        self.answer(False)

    def do_GET(self):
        self.answer(True)


def remember_sni(connection, server_name, context):
    connection.zq_sni = server_name


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
context.sni_callback = remember_sni


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, address = self.socket.accept()
        return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


server = Server(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
