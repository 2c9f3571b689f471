"""A raw TCP client for exact bytes, for the HTTP server tests.

Usage: http_probe.py PORT REQUEST_HEX [--send N] [--stall S | --stall-until FILE] [--header-only]
                     [--then HEX]
Connects to 127.0.0.1:PORT, sends the request's bytes (only the first N with --send, then
nothing more), waits S seconds without reading when --stall is given (with --stall-until: until
FILE exists, at most 60 s), then reads until the
server closes (with --header-only: until the end of the answer's header, then it closes; with
--then: sends those bytes once the answer's header is in, and reads on). Prints "BYTES <count received>", "DATA <hex of it>" (below 64 KiB) and then "EOF <seconds>" (seconds
since the last byte was sent) or "RESET <seconds>", or "TIMEOUT" after 60 s.
"""
import os
import socket
import sys
import time


def main():
    port = int(sys.argv[1])
    request = bytes.fromhex(sys.argv[2])
    send, stall, stall_until, header_only, then = len(request), 0.0, None, False, None
    arguments = sys.argv[3:]
    index = 0
    while index < len(arguments):
        if arguments[index] == "--send":
            send = int(arguments[index + 1])
            index += 1
        elif arguments[index] == "--stall":
            stall = float(arguments[index + 1])
            index += 1
        elif arguments[index] == "--stall-until":
            stall_until = arguments[index + 1]
            index += 1
        elif arguments[index] == "--header-only":
            header_only = True
        elif arguments[index] == "--then":
            then = bytes.fromhex(arguments[index + 1])
            index += 1
        index += 1
    connection = socket.create_connection(("127.0.0.1", port))
    connection.sendall(request[:send])
    sent = time.monotonic()
    if stall:
        time.sleep(stall)
    if stall_until:
        deadline = time.monotonic() + 60
        while not os.path.exists(stall_until) and time.monotonic() < deadline:
            time.sleep(0.01)
    connection.settimeout(60)
    received = bytearray()
    ending = "EOF"
    try:
        while True:
            data = connection.recv(65536)
            if not data:
                break
            received += data
            if then is not None and b"\r\n\r\n" in received:
                connection.sendall(then)
                sent = time.monotonic()
                then = None
            if header_only and b"\r\n\r\n" in received:
                ending = "HEADER"
                break
    except ConnectionResetError:
        ending = "RESET"
    except socket.timeout:
        ending = "TIMEOUT"
    print("BYTES %d" % len(received), flush=True)
    connection.close()
    if len(received) < 65536:
        print("DATA %s" % bytes(received).hex(), flush=True)
    print("%s %.3f" % (ending, time.monotonic() - sent), flush=True)


if __name__ == "__main__":
    main()
