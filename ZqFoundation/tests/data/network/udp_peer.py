"""UDP peer for the UDP sender and receiver tests.

Usage:
  udp_peer.py receive PORT... [--group ADDRESS --interfaces ADDRESS...]
      Binds every port on all local addresses (joining the multicast group on each interface
      when given), prints "READY", then one line per datagram:
        DATAGRAM <port> <sender address> <base64 of the bytes>
      and for a datagram that begins with the gzip magic also
        GZIP <port> <base64 of the decompressed bytes>   (or "GZIP <port> BAD <error>")
  udp_peer.py send ADDRESS PORT HEX...
      Sends one datagram per HEX argument ("-" for an empty one) and prints "SENT".
"""
import base64
import gzip
import select
import socket
import struct
import sys


def receive(arguments):
    ports, group, interfaces = [], None, []
    index = 0
    while index < len(arguments):
        if arguments[index] == "--group":
            group = arguments[index + 1]
            index += 2
        elif arguments[index] == "--interfaces":
            interfaces = arguments[index + 1:]
            break
        else:
            ports.append(int(arguments[index]))
            index += 1
    sockets = {}
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("", port))
        for interface in interfaces:
            request = struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton(interface))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, request)
        sockets[s] = port
    print("READY", flush=True)
    while True:
        ready, _, _ = select.select(list(sockets), [], [])
        for s in ready:
            data, sender = s.recvfrom(65535)
            port = sockets[s]
            print("DATAGRAM %d %s %s" % (port, sender[0], base64.b64encode(data).decode()), flush=True)
            if data[:2] == b"\x1f\x8b":
                try:
                    print("GZIP %d %s" % (port, base64.b64encode(gzip.decompress(data)).decode()), flush=True)
                except Exception as error:
                    print("GZIP %d BAD %s" % (port, error), flush=True)


def send(arguments):
    address, port = arguments[0], int(arguments[1])
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for text in arguments[2:]:
        s.sendto(b"" if text == "-" else bytes.fromhex(text), (address, port))
    print("SENT %d" % s.getsockname()[1], flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "receive":
        receive(sys.argv[2:])
    else:
        send(sys.argv[2:])
