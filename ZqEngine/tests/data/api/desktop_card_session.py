"""Runs zq-api-host on the desktop (no --unit) over a USB bus that the test serves, and asks its
external API (python3-websockets) for its commands and streams.

Usage: desktop_card_session.py HOST_PROGRAM USB_BUS_SOCKET TOKEN
Meant to run under `unshare -rn`. Prints "HOST <first line>", then:
  COMMANDS <count>, STREAMS <count>   how many each list names
  BATTERY STATUS <listed|none>        whether either names the battery status stream
and "HOST_EXIT <code>" once SIGTERM ended the host.
"""
import asyncio
import sys

from hosted import hosted
from session_client import connect


async def lists(token):
    client = await connect(token)
    commands = (await client.call("ListCommands"))["data"]["commandIdentifiers"]
    streams = (await client.call("ListStreams"))["data"]["commandIdentifiers"]
    print("COMMANDS %d" % len(commands), flush=True)
    print("STREAMS %d" % len(streams), flush=True)
    print("BATTERY STATUS %s" % ("listed" if "BatteryStatus" in commands + streams else "none"), flush=True)
    await client.websocket.close()


def main():
    program, bus, token = sys.argv[1:4]
    with hosted(program, ["--usb-bus", bus]) as serving:
        if serving:
            asyncio.run(lists(token))


if __name__ == "__main__":
    main()
