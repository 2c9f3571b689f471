"""Shuts the simulated handheld unit down twice during a manual recording: first zq-api-host with
its power button held, then ./run with its battery too hot; sees the stored Wi-Fi settings that
the patterns refuse shown as needing configuration; and runs ./run --unit, as on a unit without
its controller card, until SIGTERM (python3-websockets).

Usage: unit_shutdown_session.py HOST_PROGRAM TOKEN FOLDER RECORDINGS
Meant to run under `unshare -rn`, with stored 5 GHz Wi-Fi settings whose SSID the pattern refuses
and ZQ_BUILD_DIR naming the build of HOST_PROGRAM. Brings the loopback interface up, then:
  - starts `HOST --unit-simulation FOLDER/sim`, its log in FOLDER/host.log: the settings menu
    shows the Wi-Fi entry needing configuration and the main screen no Wi-Fi icon; after
    "SetNetworkSettings" the icon shows the Wi-Fi on; one press starts a recording and "hold 1
    3500" shuts the unit down: the host ends by itself with exit code 0, the recording closed;
  - starts `./run --unit-simulation FOLDER/sim` (ZQ_RUN_NO_BUILD=1, no display), its log in
    FOLDER/run.log: the Wi-Fi is on from the start; one press starts a recording and "battery 30
    50 0" shuts the unit down: "battery.internal.temperature.shutdown" is logged, the recording is
    closed, and ./run ends with exit code 0 without starting the host again;
  - starts `./run --unit`, its log in FOLDER/unit.log: the unit's host answers "ListCapabilities"
    (without a network), and ./run ends with it on SIGTERM: nothing serves the API any more.
Prints "FAIL <what>" for each fault, "HOLD_EXIT <code>", "RUN_EXIT <code>", "CAPABILITIES <ok>
<network>", "UNIT_EXIT <code>", "PORT CLOSED" and "DONE".
"""
import asyncio
import os
import socket
import subprocess
import sys

from session_client import connect
from simulated_unit import SOURCE, TITLE, WIFI, Unit, blocks_on_disk, check_recording, fail, recordings, wait_for

WIFI_5GHZ = "Main wifi 5GHz interface"


def closed_recording(folder, before, what):
    made = [name for name in recordings(folder) if name not in before]
    if len(made) != 1:
        fail("the recording of %s: %s" % (what, made))
        return
    print("CLOSED %s" % what, flush=True)
    check_recording(os.path.join(folder, made[0]))


async def wifi_on_through_the_api(token):
    client = await connect(token)
    reply = await client.call("GetNetworkSettings", interface=WIFI_5GHZ)
    if reply.get("data", {}).get("ssid") != "#unit-net" or reply.get("data", {}).get("enabled") is not True:
        fail("the stored Wi-Fi settings: %s" % reply)
    reply = await client.call("SetNetworkSettings", interface=WIFI_5GHZ, configuration="accessPoint", enabled=True,
                              ssid="unit-net", hiddenSsid=False, password="secret123", frequency="5 GHz")
    if reply.get("data", {}).get("enabled") is not True:
        fail("SetNetworkSettings: %s" % reply)
    await client.websocket.close()


def held_power_button(program, token, folder, recorded):
    unit = Unit(folder)
    print("HOST %s" % unit.start([program, "--unit-simulation", unit.sim]), flush=True)
    if not unit.started():
        print("HOLD_EXIT %s" % unit.end(), flush=True)
        return
    # The main menu (button 3), its second entry (button 4), the settings (button 3).
    unit.await_screen("unit_simulation_fendral_1020", "the source", TITLE, update=False)
    for button, golden in ((3, "main_menu"), (4, "main_menu_settings"), (3, "settings_needs_configuration")):
        unit.send("press %d" % button)
        unit.send("release %d" % button)
        if not unit.await_screen("unit_simulation_fendral_" + golden, "the menus"):
            break
    else:
        print("GOLDEN needs configuration", flush=True)
    for golden in ("main_menu_settings", "1020"):
        unit.send("press 1")
        unit.send("release 1")
        unit.await_screen("unit_simulation_fendral_" + golden, "the way back", None if golden != "1020" else TITLE,
                          update=False)
    if unit.shows("unit_simulation_fendral_1020", WIFI):
        print("GOLDEN no Wi-Fi icon", flush=True)
    else:
        fail("a Wi-Fi icon while the Wi-Fi needs configuration")
    asyncio.run(wifi_on_through_the_api(token))
    if unit.await_screen("unit_simulation_fendral_1120_wifi", "the Wi-Fi icon", WIFI, update=False):
        print("GOLDEN Wi-Fi icon on", flush=True)
    before = recordings(recorded)
    if unit.record("the held power button", hold=False):
        unit.send("hold 1 3500")
    print("HOLD_EXIT %s" % unit.exits(), flush=True)
    closed_recording(recorded, before, "the held power button")
    if unit.count("zq-api-host: ending for the shutdown") != 1:
        fail("the host did not end for the shutdown")


def hot_battery(folder, recorded):
    unit = Unit(folder, "run")
    environment = dict(os.environ, ZQ_RUN_NO_BUILD="1")
    environment.pop("DISPLAY", None)
    print("RUN %s" % unit.start([os.path.join(SOURCE, "run"), "--unit-simulation", unit.sim], environment),
          flush=True)
    if not unit.started():
        print("RUN_EXIT %s" % unit.end(), flush=True)
        return
    if unit.await_screen("unit_simulation_fendral_1120_wifi", "the Wi-Fi icon", WIFI, update=False):
        print("GOLDEN Wi-Fi icon on at the start", flush=True)
    before = recordings(recorded)
    # The hot battery's stop discards what the writer holds: the test waits for written blocks.
    if unit.record("the hot battery", hold=False) and wait_for(lambda: blocks_on_disk(recorded), "written blocks"):
        unit.send("battery 30 50 0")
        wait_for(lambda: unit.count("battery.internal.temperature.shutdown") > 0, "the shutdown error")
    print("RUN_EXIT %s" % unit.exits(), flush=True)
    closed_recording(recorded, before, "the hot battery")
    log = unit.log()
    if log.count("zq-api-host: ending for the shutdown") != 1 or "The simulated unit reboots" in log:
        fail("./run did not end with the host")
    if log.count("Simulated unit: screen ") != 1:
        fail("./run started the host again")


async def capabilities(token):
    client = await connect(token)
    reply = await client.call("ListCapabilities")
    data = reply.get("data", {}).get("capabilities", {})
    print("CAPABILITIES %s %s" % (reply.get("ok"), data.get("network")), flush=True)
    await client.websocket.close()


def run_unit(token, folder):
    unit = Unit(folder, "unit")
    environment = dict(os.environ, ZQ_RUN_NO_BUILD="1")
    environment.pop("DISPLAY", None)
    print("UNIT %s" % unit.start([os.path.join(SOURCE, "run"), "--unit"], environment), flush=True)
    try:
        asyncio.run(capabilities(token))
    finally:
        print("UNIT_EXIT %s" % unit.end(), flush=True)
    try:
        socket.create_connection(("127.0.0.1", 8888), timeout=5).close()
        fail("the API is still served after ./run ended")
    except OSError:
        print("PORT CLOSED", flush=True)
    if unit.count("Unit: no controller card present") == 0:
        fail("the unit's host did not start without a card")
    if unit.count("zq-api-host: ending on signal 15") != 1:
        fail("the host did not end on SIGTERM")


def main():
    program, token, folder, recorded = sys.argv[1:5]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    held_power_button(program, token, folder, recorded)
    hot_battery(folder, recorded)
    run_unit(token, folder)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
