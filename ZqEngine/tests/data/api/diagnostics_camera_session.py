"""Calibrates and focus-tests the camera of an array of a private array network through zq-api-host.

Usage: diagnostics_camera_session.py HOST_PROGRAM EXTENDED_TOKEN IDENTIFIER
Meant to run on the host side of a private network whose array side holds a simulated
generation-2 array with a camera that shows a chessboard: starts the host with --array-network
(no simulator) and, as an extended client, once the array is announced and its pictures arrive,
prints the replies of "GetCameraCalibration", "CalibrateCamera" and "RunCameraFocusTest"
("REPLY <json>", each image replaced by its size as djpeg decodes it from `base64 -d`:
"<width>x<height>"). Every reply is validated with python3-jsonschema against its published
schema ("INVALID <what>: <reason>") and the keys' order is checked with jq ("KEY_ORDER <what>").
Ends with "DONE" and the host's "HOST_EXIT <code>".
"""
import asyncio
import json
import subprocess
import sys

from hosted import hosted
from session_client import connect, schema_error

CALIBRATION_KEYS = ["chessboardFound", "cameraLensType", "principalPoint", "normalizedPrincipalPointOffset",
                    "averageReprojectionError", "euler", "translation", "rodrigues", "image", "distanceExpected",
                    "distanceThreshold", "distanceOk", "incidenceAngle", "incidenceAngleThreshold",
                    "incidenceAngleDirection", "incidenceAngleOk", "rotationAngle", "rotationAngleThreshold",
                    "rotationAngleOk", "centerOffsetX", "centerOffsetY", "centerOffsetRadial", "centeringOk",
                    "poseIsValid"]
KEY_ORDER = {
    "CalibrateCamera": '.data | (keys_unsorted == ["calibration"]) and (.calibration | keys_unsorted == %s) and '
                       '([.calibration.centerOffsetX, .calibration.centerOffsetY, .calibration.centerOffsetRadial] | '
                       'all(keys_unsorted == ["value", "threshold", "unit"]))' % json.dumps(CALIBRATION_KEYS),
    "RunCameraFocusTest": '.data | keys_unsorted[0:4] == ["result", "image", "threshold", "values"]',
    "GetCameraCalibration": '.data.cameras | all(keys_unsorted == ["lens", "cameraData", "chessboardSize", '
                            '"chessboardDistance"])',
}
schemas = {}


def picture_size(text):
    """The size djpeg reads from the Base64 JPEG, or the failure."""
    jpeg = subprocess.run(["base64", "-d"], input=text.encode(), capture_output=True)
    pnm = subprocess.run(["djpeg", "-pnm"], input=jpeg.stdout, capture_output=True)
    if jpeg.returncode != 0 or pnm.returncode != 0:
        return "undecodable"
    header = pnm.stdout.split(maxsplit=3)
    return "%sx%s" % (header[1].decode(), header[2].decode())


async def call(client, name, **parameters):
    reply = await client.call(name, **parameters)
    reply.pop("id", None)
    error = schema_error(reply, schemas[name]["responseSchema" if reply.get("ok") else "errorSchema"])
    if error is not None:
        print("INVALID %s: %s" % (name, error), flush=True)
    text = json.dumps(reply, separators=(",", ":"))
    if reply.get("ok") and subprocess.run(["jq", "-e", KEY_ORDER[name]], input=text, text=True,
                                          stdout=subprocess.DEVNULL).returncode != 0:
        print("KEY_ORDER %s" % name, flush=True)
    return reply


def shown(reply):
    data = reply.get("data", {})
    for holder in (data, data.get("calibration", {})):
        if isinstance(holder.get("image"), str):
            holder["image"] = picture_size(holder["image"])
    return json.dumps(reply, separators=(",", ":"))


async def session(token, identifier):
    client = await connect(token)
    for name in KEY_ORDER:
        schemas[name] = (await client.call("GetCommandJsonSchema", commandIdentifier=name))["data"]
    await client.call("InitStream", stream="ConnectedDevicesChanged", streamId="devices", parameters={})
    await client.messages("ConnectedDevicesChanged", lambda data: data["array"]["arrayIdentifier"] == identifier)
    print("REPLY %s" % shown(await call(client, "GetCameraCalibration", arrayIdentifier=identifier)), flush=True)
    # The array's connection and its camera's pictures follow the announcement.
    for _ in range(150):
        reply = await call(client, "CalibrateCamera", arrayIdentifier=identifier)
        if reply.get("ok"):
            break
        await asyncio.sleep(0.2)
    print("REPLY %s" % shown(reply), flush=True)
    print("REPLY %s" % shown(await call(client, "RunCameraFocusTest", identifier=identifier)), flush=True)
    await client.websocket.close()
    print("DONE", flush=True)


def main():
    program, token, identifier = sys.argv[1:4]
    with hosted(program, ["--array-network"]) as serving:
        if serving:
            asyncio.run(session(token, identifier))


if __name__ == "__main__":
    main()
