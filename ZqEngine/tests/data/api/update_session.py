"""Runs zq-api-host as a unit with a staging folder in this process's network namespace and
uploads software update archives to it over python3-websockets.

Usage: update_session.py HOST_PROGRAM TOKEN STAGING_FOLDER [--update-keys FILE] ARCHIVE...
Meant to run under `unshare -rn`: brings the loopback interface up and starts the host (without
the simulator) with --staging-folder STAGING_FOLDER --machine graylith-imx8 (and --update-keys
FILE when given) on port 8888, or as on the desktop when STAGING_FOLDER is "-". Then:
  - "COMMANDS <names>" for ListCommands, and on the desktop nothing more;
  - "VERSION <reply>" for GetSoftwareVersion;
  - "STOP_FIRST <reply>" for UploadUpgradeStop before any upload;
  - "TREE - <listing>" with what the staging folder holds before the first upload;
  - per archive, in order: UploadUpgradeStart, the archive as binary frames of 64 KiB, then
    UploadUpgradeStop: "UPLOAD <file name> <acknowledged frames> <UploadUpgradeStop reply>",
    then "TREE <file name> <listing>" and "FREE <file name> <free bytes of its disk>";
  - "START <reply>" for StartUpgrade, then "CLOSED" once the host has closed the connection;
  - "SERVICE <record>" with what the update service received (empty when nothing came).
Ends the host (and a service left running) with SIGTERM and prints "HOST_EXIT <code>".
"""
import asyncio
import json
import os
import signal
import sys
import time

import websockets
from hosted import hosted

CHUNK = 65536


async def call(websocket, request):
    await websocket.send(json.dumps(request))
    while True:
        reply = json.loads(await asyncio.wait_for(websocket.recv(), 60))
        if reply.get("id") == request.get("id") and "binary" not in reply:
            return reply


def tree(folder):
    """Every file and folder below the folder, as "path:size" and "path/", sorted, comma-separated."""
    entries = []
    for root, folders, files in os.walk(folder):
        for name in folders:
            entries.append(os.path.relpath(os.path.join(root, name), folder) + "/")
        for name in files:
            path = os.path.join(root, name)
            entries.append("%s:%d" % (os.path.relpath(path, folder), os.lstat(path).st_size))
    return ",".join(sorted(entries))


def free_bytes(folder):
    disk = os.statvfs(folder)
    return disk.f_bfree * disk.f_frsize


def compact(reply):
    return json.dumps(reply, separators=(",", ":"), sort_keys=True)


async def upload(websocket, path, number):
    name = os.path.basename(path)
    started = await call(websocket, {"command": "UploadUpgradeStart", "id": number, "fileName": name})
    if not started.get("ok"):
        return "%s 0 %s" % (name, compact(started))
    with open(path, "rb") as archive:
        data = archive.read()
    frames = 0
    for offset in range(0, len(data), CHUNK):
        await websocket.send(data[offset:offset + CHUNK])
        frames += 1
    acknowledged = 0
    await websocket.send(json.dumps({"command": "UploadUpgradeStop", "id": number + 1}))
    while True:
        reply = json.loads(await asyncio.wait_for(websocket.recv(), 60))
        if reply.get("binary") == "FileUpload" and reply.get("ok"):
            acknowledged += 1
        elif reply.get("id") == number + 1:
            return "%s %d/%d %s" % (name, acknowledged, frames, compact(reply))


async def session(token, archives, staging):
    async with websockets.connect("ws://127.0.0.1:8888/", ping_interval=None, max_size=None) as websocket:
        await websocket.send(json.dumps({"accessToken": token}))
        await asyncio.wait_for(websocket.recv(), 30)
        listed = await call(websocket, {"command": "ListCommands", "id": "list"})
        print("COMMANDS %s" % " ".join(listed["data"]["commandIdentifiers"]), flush=True)
        if archives is None:
            return
        print("VERSION %s" % compact(await call(websocket, {"command": "GetSoftwareVersion", "id": 1})), flush=True)
        print("STOP_FIRST %s" % compact(await call(websocket, {"command": "UploadUpgradeStop", "id": 2})), flush=True)
        number = 10
        print("TREE - %s" % tree(staging), flush=True)
        for path in archives:
            name = os.path.basename(path)
            print("UPLOAD %s" % await upload(websocket, path, number), flush=True)
            print("TREE %s %s" % (name, tree(staging)), flush=True)
            print("FREE %s %d" % (name, free_bytes(staging)), flush=True)
            number += 10
        print("START %s" % compact(await call(websocket, {"command": "StartUpgrade", "id": number})), flush=True)
        try:
            await asyncio.wait_for(websocket.recv(), 30)
        except websockets.ConnectionClosed:
            print("CLOSED", flush=True)


def stop_service(staging):
    try:
        with open(os.path.join(staging, "upgrade_pid")) as source:
            pid = int(source.read())
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        pass


def main():
    program, token, staging, archives = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    unit = ["--staging-folder", staging, "--machine", "graylith-imx8"] if staging != "-" else []
    if archives[:1] == ["--update-keys"]:
        unit += archives[:2]
        archives = archives[2:]
    with hosted(program, unit) as serving:
        try:
            if serving:
                asyncio.run(session(token, archives if unit else None, staging))
            if not unit:
                return
            record = os.path.join(staging, "temp_staging", "service-record")
            deadline = time.monotonic() + 30
            while not os.path.exists(record) and time.monotonic() < deadline:
                time.sleep(0.01)
            content = open(record).read().strip() if os.path.exists(record) else ""
            print("SERVICE %s" % content, flush=True)
        finally:
            if unit:
                stop_service(os.path.join(staging, "temp_staging"))


if __name__ == "__main__":
    main()
