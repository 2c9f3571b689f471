"""Plain HTTP server on the loopback interface for the URL request tests.

Usage: http_echo_server.py
Listens on 127.0.0.1 at a free port, which it prints as "PORT <n>". Every request is answered
with 200 and a body that is the request as it arrived (request line, header lines, an empty line
and the body), except these paths:
  /status-500  500 with the body "failed"
  /silent      no answer for 10 s
  /huge        200 announcing a body of 10**12 bytes, then silence for 10 s
  /bytes/<n>   200 with a body of n bytes "x"
"""
import http.server
import socketserver
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        path = self.path.split("?", 1)[0]
        if path == "/silent":
            time.sleep(10)
            return
        if path == "/huge":
            self.send_response(200)
            self.send_header("Content-Length", str(10**12))
            self.end_headers()
            self.wfile.flush()
            time.sleep(10)
            return
        if path.startswith("/bytes/"):
            size = int(path[len("/bytes/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(b"x" * size)
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        lines = [self.requestline] + ["%s: %s" % (name, value) for name, value in self.headers.items()]
        echo = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
        status = 500 if path == "/status-500" else 200
        if status == 500:
            echo = b"failed"
        self.send_response(status)
        self.send_header("Content-Length", str(len(echo)))
        self.send_header("X-Echo", "yes")
        self.end_headers()
        self.wfile.write(echo)

    do_GET = do_POST = do_PUT = do_DELETE = answer


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print("PORT", server.server_address[1], flush=True)
server.serve_forever()
