"""Runs zq-api-host as the simulated handheld unit and drives it through its control pipe and its
external API (python3-websockets).

Usage: unit_simulation_session.py HOST_PROGRAM TOKEN FOLDER RECORDINGS
Meant to run under `unshare -rnm`: brings the loopback interface up, puts the hardware development
marker in a tmpfs over /opt (this namespace's only), starts
`HOST --unit-simulation FOLDER/sim --frames` with the demo simulation, its log in FOLDER/host.log,
and then:
  - "ListCapabilities" answers the 24 capabilities, the network and its Wi-Fi among them, and
    "GetShutdownCapability" true; "SetSystemTime" and "AdjustSystemTime" refuse times out of
    range;
  - "SetSystemTime" sets the unit's clock to 2031-06-01 10:20 UTC: the main screen equals its
    golden (the clock, the source, the storage of the fixed-size disk); one press of the record
    button starts a recording and holding it stops it; the recording is named and listed with the
    unit's time and passes the recording checker;
  - "AdjustSystemTime" moves the clock on by an hour: the event carries the unit's times, the
    clock shows 11:20 and the next recording is named so; this machine's clock has not moved;
  - "SetNetworkSettings" turns the 5 GHz Wi-Fi on and off, which the main screen's Wi-Fi icon
    shows; the Wi-Fi entry of the settings menu, pressed through the pipe, turns it on and off
    as "GetNetworkSettings" answers;
  - "battery 30 47 0" raises the high battery temperature warning, which the main screen shows
    in the warning colour, and "battery 30 20 0" clears it from the log and the screen;
  - "profile 3" and the card unplugged and plugged: the card is refused for its battery profile,
    marker or not; with "profile 5" it is connected again;
  - "ShutdownUnit" during a recording: the recording is closed and checked, and the host ends by
    itself with exit code 0.
Prints "FAIL <what>" for each fault, "DONE" and "HOST_EXIT <code>".
"""
import asyncio
import datetime
import os
import subprocess
import sys
import time

from PIL import Image

from session_client import connect
from simulated_unit import CLOCK, GUARD, TITLE, WIFI, Unit, blocks_on_disk, check_recording, fail, recordings, wait_for

MARKER = "/opt/brellix/loomhost/bin/IS_HARDWARE_DEVELOPMENT"
WARNING_COLOUR = (245, 166, 35)


def warning_pixels(screen):
    """The pixels of the screen in the colour of the system warning's text, as the card's 16-bit
    colours give it (within 12 per channel)."""
    try:
        with Image.open(screen) as picture:
            return sum(1 for pixel in picture.convert("RGB").getdata()
                       if all(abs(a - b) <= 12 for a, b in zip(pixel, WARNING_COLOUR)))
    except OSError:
        return -1
WIFI_5GHZ = "Main wifi 5GHz interface"
# The unit's waits run beside the client's loop, which goes on answering the host.
blocking = asyncio.to_thread
SET_TIME = datetime.datetime(2031, 6, 1, 10, 20, 0, tzinfo=datetime.timezone.utc).timestamp()


def wifi_settings(enabled, ssid="unit-net"):
    return dict(interface=WIFI_5GHZ, configuration="accessPoint", enabled=enabled, ssid=ssid, hiddenSsid=False,
                password="secret123", frequency="5 GHz")


async def check_recorded(client, folder, before, prefix):
    """The one recording made since `before` (names) is named with the prefix, listed with its
    start and passes the checker."""
    made = [name for name in recordings(folder) if name not in before]
    if len(made) != 1 or not made[0].startswith(prefix):
        fail("recordings since %s: %s" % (prefix, made))
        return
    print("RECORDED %s" % made[0], flush=True)
    # The storage lists a finished recording a moment after its file has its final name: asked
    # until the guard.
    deadline = time.monotonic() + GUARD
    while True:
        listed = (await client.call("ListRecordings")).get("data", {}).get("recordings", [])
        entry = [r for r in listed if r.get("filename") == made[0]]
        if entry or time.monotonic() > deadline:
            break
        await asyncio.sleep(0.05)
    if len(entry) != 1:
        fail("%s is not listed: %s" % (made[0], listed))
    else:
        print("LISTED %s %s" % (made[0], entry[0].get("start")), flush=True)
    check_recording(os.path.join(folder, made[0]))


async def wifi_enabled(client):
    return (await client.call("GetNetworkSettings", interface=WIFI_5GHZ)).get("data", {}).get("enabled")


async def await_wifi(client, enabled, what):
    for _ in range(300):
        if await wifi_enabled(client) == enabled:
            return True
        await asyncio.sleep(0.05)
    fail("the Wi-Fi is not %s after %s" % ("on" if enabled else "off", what))
    return False


async def api(unit, token, folder):
    client = await connect(token)
    reply = await client.call("ListCapabilities")
    capabilities = reply.get("data", {}).get("capabilities", {})
    if not reply.get("ok") or len(capabilities) != 24:
        fail("ListCapabilities: %s" % reply)
    elif not capabilities.get("time") or capabilities.get("liveOnlyWhenRecording"):
        fail("capabilities: %s" % capabilities)
    elif not capabilities.get("network") or not capabilities.get("networkWifi") or capabilities.get("networkEthernet"):
        fail("network capabilities: %s" % capabilities)
    reply = await client.call("GetShutdownCapability")
    if reply.get("data") != {"shutdownCapability": True}:
        fail("GetShutdownCapability: %s" % reply)
    for bad in ({"time": 1e300}, {"time": -1.0}, {"time": "soon"}, {}):
        reply = await client.call("SetSystemTime", **bad)
        if reply.get("ok"):
            fail("SetSystemTime took %s" % bad)
    reply = await client.call("AdjustSystemTime", offset=1e300, zoneDifference=0)
    if reply.get("ok"):
        fail("AdjustSystemTime took an offset of 1e300 s")
    if unit.count("SystemTimeAdjusted") != 0:
        fail("a refused time reached the clock")

    # The unit's clock; this machine's stays as it was.
    machine = (time.time(), time.monotonic())
    reply = await client.call("SetSystemTime", time=SET_TIME)
    unit.offset = SET_TIME - time.time()
    if not reply.get("ok"):
        fail("SetSystemTime: %s" % reply)
    await blocking(wait_for, lambda: unit.count("SystemTimeAdjusted") == 1, "SystemTimeAdjusted")
    if unit.count("Simulated unit: clock offset now +") != 1:
        fail("the clock offset of SetSystemTime was not logged")
    if await blocking(unit.await_screen, "unit_simulation_fendral_1020", "the main screen at 10:20", clock=True):
        print("GOLDEN main screen", flush=True)
    before = recordings(folder)
    if await blocking(unit.record, "the first recording"):
        await check_recorded(client, folder, before, "2031-06-01T10.20.")

    reply = await client.call("AdjustSystemTime", offset=3600, zoneDifference=0)
    if not reply.get("ok"):
        fail("AdjustSystemTime: %s" % reply)
    await blocking(wait_for, lambda: unit.count("SystemTimeAdjusted") == 2, "the second SystemTimeAdjusted")
    unit.offset += 3600
    adjusted = [line for line in unit.log().splitlines() if "SystemTimeAdjusted" in line]
    if len(adjusted) != 2 or "Adjusted system time from 2031/06/01 10:20:" not in adjusted[-1] or \
            " to 2031/06/01 11:20:" not in adjusted[-1]:
        fail("the adjustment does not carry the unit's times: %s" % adjusted)

    # The Wi-Fi through the API: the icon of the main screen.
    if (await client.call("GetNetworkSettings", interface=WIFI_5GHZ)).get("data") != {
            "interface": WIFI_5GHZ, "configuration": "accessPoint", "enabled": False, "ssid": "", "hiddenSsid": False,
            "frequency": "2.4 GHz"}:
        fail("the Wi-Fi of a new unit")
    reply = await client.call("SetNetworkSettings", **wifi_settings(True))
    if reply.get("data", {}).get("enabled") is not True or "password" in reply.get("data", {}):
        fail("SetNetworkSettings on: %s" % reply)
    if await blocking(unit.await_screen, "unit_simulation_fendral_1120_wifi", "the clock at 11:20", CLOCK, True):
        print("GOLDEN clock 11:20", flush=True)
    if await blocking(unit.await_screen, "unit_simulation_fendral_1120_wifi", "the Wi-Fi icon", WIFI, update=False):
        print("GOLDEN Wi-Fi icon on", flush=True)
    reply = await client.call("SetNetworkSettings", **wifi_settings(False))
    if reply.get("data", {}).get("enabled") is not False:
        fail("SetNetworkSettings off: %s" % reply)
    if await blocking(unit.await_screen, "unit_simulation_fendral_1020", "no Wi-Fi icon", WIFI, update=False):
        print("GOLDEN Wi-Fi icon off", flush=True)
    before = recordings(folder)
    if await blocking(unit.record, "the second recording"):
        await check_recorded(client, folder, before, "2031-06-01T11.20.")

    # The Wi-Fi entry of the settings menu: the main menu (button 3), its second entry (button 4
    # moves down), the second entry of the settings; each press of it (button 3) turns the Wi-Fi
    # over. A menu takes its buttons once it is drawn: each press waits for the screen before it.
    for button, golden in ((3, "main_menu"), (4, "main_menu_settings"), (3, "settings"),
                           (4, "settings_wifi_off")):
        unit.send("press %d" % button)
        unit.send("release %d" % button)
        if not await blocking(unit.await_screen, "unit_simulation_fendral_" + golden, "the menus"):
            break
    else:
        print("GOLDEN settings Wi-Fi off", flush=True)
        for enabled in (True, False):
            unit.send("press 3")
            unit.send("release 3")
            if await await_wifi(client, enabled, "the Wi-Fi entry"):
                print("MENU Wi-Fi %s" % ("on" if enabled else "off"), flush=True)
            name = "unit_simulation_fendral_settings_wifi_" + ("on" if enabled else "off")
            await blocking(unit.await_screen, name, "the Wi-Fi entry after its press")
    # Back (button 1) to the main menu and the main screen.
    unit.send("press 1")
    unit.send("release 1")
    await blocking(unit.await_screen, "unit_simulation_fendral_main_menu_settings", "the main menu again",
                   update=False)
    unit.send("press 1")
    unit.send("release 1")
    await blocking(unit.await_screen, "unit_simulation_fendral_1020", "the main screen after the menus", TITLE,
                   update=False)
    elapsed = (time.time() - machine[0]) - (time.monotonic() - machine[1])
    if abs(elapsed) > 2:
        fail("this machine's clock moved by %.1f s" % elapsed)
    else:
        print("MACHINE CLOCK KEPT", flush=True)
    await client.websocket.close()


async def shutdown(unit, token, folder):
    """A recording, then "ShutdownUnit": the host ends by itself with the recording closed."""
    client = await connect(token)
    before = recordings(folder)
    # The shutdown's stop discards what the writer holds: the test waits for written blocks.
    if await blocking(unit.record, "the shutdown", hold=False) and \
            await blocking(wait_for, lambda: blocks_on_disk(folder), "written blocks of the shutdown's recording"):
        reply = await client.call("ShutdownUnit")
        if not reply.get("ok"):
            fail("ShutdownUnit: %s" % reply)
    code = await blocking(unit.exits)
    print("HOST_EXIT %s" % code, flush=True)
    made = [name for name in recordings(folder) if name not in before]
    if len(made) != 1:
        fail("the recording of the shutdown: %s" % made)
    else:
        check_recording(os.path.join(folder, made[0]))
    if unit.count("zq-api-host: ending for the shutdown") != 1:
        fail("the host did not end for the shutdown")


def main():
    program, token, folder, recorded = sys.argv[1:5]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/opt"], check=True)
    os.makedirs(os.path.dirname(MARKER))
    open(MARKER, "w").close()
    unit = Unit(folder)
    print("HOST %s" % unit.start([program, "--unit-simulation", unit.sim, "--frames"]), flush=True)
    ended = False
    try:
        if unit.started():
            asyncio.run(api(unit, token, recorded))
        # The warning shows on the main screen, in the warning colour, until it is cleared.
        unit.after("battery 30 47 0", "SystemWarningRaised: High battery temperature")
        wait_for(lambda: warning_pixels(unit.screen) > 100, "the warning on the main screen")
        unit.after("battery 30 20 0", "SystemWarningCleared: High battery temperature")
        wait_for(lambda: warning_pixels(unit.screen) == 0, "the main screen without the warning")
        # The battery profile is checked whatever the development marker says.
        unit.send("profile 3")
        unit.after("unplug", "FendralHardwareController: Reset")
        if unit.after("plug", "FendralHardwareController: AMC has errors"):
            if unit.count("SystemErrorRaised: Unsupported battery profile: Battery profile 3 is not supported.") != 1:
                fail("the battery profile's error was not raised")
        unit.send("profile 5")
        unit.after("unplug", "FendralHardwareController: Reset")
        unit.after("plug", "FendralHardwareController: Initialized")
        asyncio.run(shutdown(unit, token, recorded))
        ended = True
        print("DONE", flush=True)
    finally:
        if not ended:
            print("HOST_EXIT %d" % unit.end(), flush=True)


if __name__ == "__main__":
    main()
