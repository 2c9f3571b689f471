"""Asks zq-api-host, as a recording server, for the pictures of the network cameras it found
through avahi-daemon, with python3-websockets on its command websocket.

Usage: camera_avatar_session.py HOST_PROGRAM FOLDER AVATARS_FOLDER
Meant to run as avahi-round-trip.sh's command in network and mount namespaces of its own. This
namespace's /etc/hosts resolves "zq-camera.local" to 192.168.77.1, as nss-mdns does, and
avahi-publish announces its address record with two cameras there: an Axis camera on its RTSP
port 554 (whose pictures the host asks for on port 80, where nothing answers) and a Mobotix
camera on port 8554, which this script serves (the answer's headers, then no picture). Both
become camera sources of the host. The host runs with --recording-server and network cameras
allowed; its standard error goes to FOLDER/host.log. The pictures the host should answer lie in
AVATARS_FOLDER. Prints:
  "HOST <line>" once the host serves as a recording server;
  "AXIS BY IDENTIFIER <verdict>" and "MOBOTIX BY IDENTIFIER <verdict>" for "GetAvatar" with the
  camera's identifier, and "FIRST CAMERA SOURCE <verdict>" with an identifier no array or camera
  has; the verdict is "SAME PICTURE AS <kind>" when the reply's Base64 decodes to the bytes of a
  camera's front picture of 256x256 of that kind (cam-net-axis, cam-net-mobotix), else what came;
  "SVG <reply>" for the SVG picture, which no camera has;
  "SETRESOURCE <reply>" for "SetResource", which a server session does not take;
  "HOST_EXIT <code>".
"""
import asyncio
import base64
import json
import os
import socket
import subprocess
import sys
import threading
import time

import websockets

GUARD = 30
ADDRESS = "192.168.77.1"
HOST_NAME = "zq-camera.local"
AXIS = ("AXIS M3106 Hall", "_rtsp._tcp", 554)
MOBOTIX = ("Mobotix Q71 Yard", "_http._tcp", 8554)
CHANNEL = "ws://127.0.0.1:8081/com.brellix.webinterface.WebInterfaceModule"
INTERFACE = "com.brellix.webinterface.WebInterfaceModule"
RESOURCE = "com.brellix.session.SignalPathSessionResource"


def serve_camera(port):
    """Answers every connection with the response's headers and holds it open."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((ADDRESS, port))
    listener.listen(4)
    held = []

    def accept():
        while True:
            client, _ = listener.accept()
            client.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n")
            held.append(client)

    threading.Thread(target=accept, daemon=True).start()


class Channel:
    def __init__(self, websocket):
        self.websocket = websocket
        self.number = 0

    async def call(self, name, command, body):
        self.number += 1
        frame_id = "c%d" % self.number
        await self.websocket.send("%s:%s.%s:%s" % (frame_id, name, command, json.dumps(body)))
        while True:
            reply = await asyncio.wait_for(self.websocket.recv(), GUARD)
            if reply.startswith(frame_id + ":"):
                _, _, rest = reply.partition(":")
                uri, _, arguments = rest.partition(":")
                return uri, json.loads(arguments)


def verdict(uri, reply, pictures):
    """"SAME PICTURE AS <kind>" when the reply carries one of the pictures, else what came."""
    if uri != "%s.GetAvatarResponse" % RESOURCE or "avatar" not in reply:
        return "%s %s" % (uri, json.dumps(reply))
    picture = base64.b64decode(reply["avatar"])
    kind = next((kind for kind, data in pictures.items() if data == picture), None)
    return "SAME PICTURE AS %s" % kind if kind else "ANOTHER PICTURE OF %d BYTES" % len(picture)


async def avatar_until_found(channel, identifier):
    """GetAvatar, asked again until it answers a picture (the host finds its cameras first)."""
    deadline = time.monotonic() + GUARD
    while True:
        uri, reply = await channel.call(RESOURCE, "GetAvatar", {"identifier": identifier})
        if uri.endswith("GetAvatarResponse") or time.monotonic() > deadline:
            return uri, reply
        await asyncio.sleep(0.2)


async def session(avatars):
    def picture(kind):
        with open(os.path.join(avatars, "%s-front-256x256.png" % kind), "rb") as data:
            return data.read()

    async with websockets.connect(CHANNEL, ping_interval=None, max_size=None) as websocket:
        channel = Channel(websocket)
        uri, _ = await channel.call(INTERFACE, "StartSession", {})
        if uri != "%s.StartSessionResponse" % INTERFACE:
            print("HANDSHAKE %s" % uri, flush=True)
            return
        axis = {"cam-net-axis": picture("cam-net-axis")}
        mobotix = {"cam-net-mobotix": picture("cam-net-mobotix")}
        uri, reply = await avatar_until_found(channel, "%s:%d" % (ADDRESS, AXIS[2]))
        print("AXIS BY IDENTIFIER %s" % verdict(uri, reply, axis), flush=True)
        uri, reply = await avatar_until_found(channel, "%s:%d" % (ADDRESS, MOBOTIX[2]))
        print("MOBOTIX BY IDENTIFIER %s" % verdict(uri, reply, mobotix), flush=True)
        uri, reply = await avatar_until_found(channel, "nobody")
        print("FIRST CAMERA SOURCE %s" % verdict(uri, reply, {**axis, **mobotix}), flush=True)
        uri, reply = await channel.call(RESOURCE, "GetAvatar", {"identifier": "nobody", "imageformat": "svg"})
        print("SVG %s %s" % (uri, json.dumps(reply, separators=(",", ":"))), flush=True)
        uri, reply = await channel.call(RESOURCE, "SetResource", {"resource": "com.brellix.session.LiveSessionResource"})
        print("SETRESOURCE %s %s" % (uri, json.dumps(reply, separators=(",", ":"))), flush=True)


def main():
    program, folder, avatars = sys.argv[1], sys.argv[2], sys.argv[3]
    hosts = os.path.join(folder, "hosts")
    with open(hosts, "w") as out:
        # The name as the camera records carry it too, with the final dot.
        out.write("127.0.0.1 localhost\n%s %s %s.\n" % (ADDRESS, HOST_NAME, HOST_NAME))
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    serve_camera(MOBOTIX[2])
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    announcements = [subprocess.Popen(["avahi-publish", "-a", "-R", HOST_NAME, ADDRESS], **quiet)]
    for name, kind, port in (AXIS, MOBOTIX):
        txt = ["vendor=mobotix.com"] if kind == "_http._tcp" else []
        announcements.append(
            subprocess.Popen(["avahi-publish", "-s", "-H", HOST_NAME, name, kind, str(port)] + txt, **quiet))
    environment = dict(os.environ)
    environment.pop("ZQ_NETWORK_CAMERAS", None)
    host = subprocess.Popen([program, "--recording-server", "--no-simulator"], stdout=subprocess.PIPE,
                            stderr=open(os.path.join(folder, "host.log"), "w"), text=True, env=environment)
    try:
        line = ""
        for text in host.stdout:
            line = text.strip()
            if line.startswith("RECORDING SERVER"):
                break
        print("HOST %s" % line, flush=True)
        if not line.startswith("RECORDING SERVER"):
            return
        threading.Thread(target=lambda: [None for _ in host.stdout], daemon=True).start()
        asyncio.run(session(avatars))
    finally:
        host.terminate()
        print("HOST_EXIT %d" % host.wait(GUARD), flush=True)
        for announcement in announcements:
            announcement.terminate()
            announcement.wait(GUARD)


main()
