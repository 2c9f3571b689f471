"""Runs zq-api-host as the simulated handheld unit (without the demo simulation) and sets up its
main controller card with the factory commands of its external API (python3-websockets).

Usage: unit_factory_session.py HOST_PROGRAM TOKEN FOLDER
Meant to run under `unshare -rn`: brings the loopback interface up, starts
`HOST --unit-simulation FOLDER/sim --no-simulator` with its log in FOLDER/host.log, and once the
card is connected:
  - "TrunnelWriteFactory" with the card's default data, the Plumet card's factory data, a minimum
    firmware version, the production release flag and a serial number: the setup's phases as the
    "WduDiagnosticsStatus" stream ends them ("PHASES <name>=<result>, ..."), and the screen the
    card shows at the end, against the golden of "Factory data setup done";
  - "TrunnelReadFactory": the serial number kept, and the Plumet card's factory data as the card
    holds it ("READ serial=<serial> plumet=<version> <data>");
  - "TrunnelVerifyFactory" with the settings written ("VERIFY ok") and with other factory data
    ("VERIFY <error>").
Prints "FAIL <what>" for each fault, "DONE" and "HOST_EXIT <code>".
"""
import asyncio
import base64
import json
import subprocess
import sys

from session_client import connect
from simulated_unit import Unit, fail, wait_for

PLUMET = 2510054
DATA = base64.b64encode(bytes(range(32))).decode()
SETTINGS = {"serial": "FN-0042", "defaultData": [2510054, 2510064, 2510066, 2510068, 2510063],
            "factoryData": [{"cardId": PLUMET, "version": "1.3", "data": DATA}],
            "minimumFirmwareVersion": "2.7", "productionRelease": True}


async def factory(token, unit):
    client = await connect(token)
    reply = await client.call("InitStream", stream="WduDiagnosticsStatus", streamId="factory", parameters={})
    if not reply.get("ok"):
        fail("InitStream: %s" % reply.get("error"))
    reply = await client.call("TrunnelWriteFactory", **SETTINGS)
    if reply.get("data") != {}:
        fail("write: %s" % json.dumps(reply))
    def ended(data):
        phases = data.get("phases", [])
        return phases and all(phase["phaseStatus"] == "Finished" for phase in phases)
    try:
        updates = await client.messages("WduDiagnosticsStatus", ended)
        print("PHASES %s" % ", ".join("%s=%s" % (phase["phaseName"], phase["phaseResult"])
                                      for phase in updates[-1]["data"]["phases"]), flush=True)
    except asyncio.TimeoutError:
        fail("the setup's phases do not end: %s" % client.streams[-1:])
    if unit.await_screen("factory_setup_done_fendral", "the end of the factory setup", update=False):
        print("SCREEN setup done", flush=True)

    read = (await client.call("TrunnelReadFactory")).get("data", {})
    plumet = [entry for entry in read.get("factoryData", []) if entry.get("cardId") == PLUMET]
    print("READ serial=%s plumet=%s" % (read.get("serial"), " ".join("%s %s" % (e["version"], e["data"])
                                                                       for e in plumet)), flush=True)
    reply = await client.call("TrunnelVerifyFactory", **SETTINGS)
    print("VERIFY %s" % ("ok" if reply.get("ok") else reply.get("error")), flush=True)
    other = [{"cardId": PLUMET, "version": "1.4", "data": DATA}]
    reply = await client.call("TrunnelVerifyFactory", factoryData=other)
    print("VERIFY %s" % ("ok" if reply.get("ok") else reply.get("error")), flush=True)
    await client.websocket.close()


def main():
    program, token, folder = sys.argv[1:4]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    unit = Unit(folder)
    print("HOST %s" % unit.start([program, "--unit-simulation", unit.sim, "--no-simulator"]), flush=True)
    try:
        if wait_for(lambda: unit.count("FendralHardwareController: Initialized") == 1, "card connection"):
            asyncio.run(factory(token, unit))
        print("DONE", flush=True)
    finally:
        print("HOST_EXIT %d" % unit.end(), flush=True)


if __name__ == "__main__":
    main()
