#!/usr/bin/python3
"""Prints the header clock of the unit's main screen for instants in time zones, with datetime
and zoneinfo: one line per INSTANT:ZONE argument (INSTANT in seconds since 1970, ZONE an IANA
name), holding the unit's time-zone setting (minutes subtracted from UTC, so west of Greenwich is
positive) and the clock text ("14:05 UTC" in zone 0, "16:05 " elsewhere).

    main_screen_clock.py 1773497127:Europe/Berlin ...
"""

import datetime
import sys
import zoneinfo


def main():
    for argument in sys.argv[1:]:
        instant, zone = argument.split(":", 1)
        moment = datetime.datetime.fromtimestamp(int(instant), tz=zoneinfo.ZoneInfo(zone))
        offset = moment.utcoffset()
        minutes = -int(offset.total_seconds() // 60)
        text = moment.strftime("%H:%M") + " " + ("UTC" if minutes == 0 else "")
        print("%d|%s" % (minutes, text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
