#!/usr/bin/env bash
# Records gpsd's JSON reports for a small NMEA log: gpsfake feeds the log to a real gpsd on
# the loopback interface, and the TPV and SKY reports are kept in reports.jsonl. expected.txt
# gets, per report, the GNSS packet it stands for, packed by Python from gpsd's own numbers
# (or the key whose absence makes the report unusable).
# Needs gpsd, gpsd-clients and python3. Run from anywhere; writes next to this script.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python=/usr/bin/python3

"$python" - "$here/fix.nmea" <<'PY'
import functools, sys
def nmea(body):
    checksum = functools.reduce(lambda a, c: a ^ ord(c), body, 0)
    return f"${body}*{checksum:02X}\r\n"
lines = []
# No fix.
lines.append(nmea("GPGGA,115958.00,,,,,0,00,99.9,,M,,M,,"))
lines.append(nmea("GPGSA,A,1,,,,,,,,,,,,,99.9,99.9,99.9"))
lines.append(nmea("GPRMC,115958.00,V,,,,,,,230394,,"))
# A two-dimensional fix.
lines.append(nmea("GPGGA,115959.00,4807.040,S,01131.010,W,1,03,1.5,,M,,M,,"))
lines.append(nmea("GPGSA,A,2,04,05,12,,,,,,,,,,3.0,1.5,2.6"))
lines.append(nmea("GPRMC,115959.00,A,4807.040,S,01131.010,W,000.0,000.0,230394,003.1,W"))
# Three-dimensional fixes with errors and satellites in view.
for i, t in enumerate(["120000.00", "120001.00"]):
    lines.append(nmea(f"GPGGA,{t},4807.03{i},N,01131.00{i},E,1,08,0.9,545.{i},M,46.9,M,,"))
    lines.append(nmea("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"))
    lines.append(nmea("GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45"))
    lines.append(nmea("GPGSV,2,2,08,04,77,150,42,05,30,050,,09,12,200,,24,60,010,44"))
    lines.append(nmea(f"GPRMC,{t},A,4807.03{i},N,01131.00{i},E,022.4,084.4,230394,003.1,W"))
open(sys.argv[1], "w").write("".join(lines))
PY

gpsfake -q -1 -p -P 29471 -c 0.05 -r '?WATCH={"json":true}' "$here/fix.nmea" 2>/dev/null |
  grep -E '^\{"class":"(TPV|SKY)"' >"$here/reports.jsonl"

"$python" - "$here/reports.jsonl" "$here/expected.txt" <<'PY'
import calendar, json, math, struct, sys
def nanoseconds(text):
    # "2013-11-06T12:00:00.000Z": whole seconds by the calendar, the fraction digit by digit.
    whole, _, fraction = text.rstrip("Z").partition(".")
    seconds = calendar.timegm(tuple(int(p) for p in whole.replace("T", "-").replace(":", "-").split("-")) + (0, 0, 0))
    return seconds * 10**9 + int((fraction + "000000000")[:9])
out = []
for line in open(sys.argv[1]):
    report = json.loads(line)
    if report["class"] == "TPV" and report["mode"] == 3 and "altMSL" not in report:
        out.append("TPV missing altMSL")  # a three-dimensional fix without altitude is refused
        continue
    if report["class"] == "TPV":
        fix = {0: 0, 1: 0, 2: 1, 3: 2}[report["mode"]]
        time = report.get("time")
        packet = struct.pack("<BdddBqBddBd", fix,
            report["lat"] if fix else 0.0, report["lon"] if fix else 0.0,
            report["altMSL"] if fix == 2 else 0.0,
            1 if time else 0, nanoseconds(time) if time else 0,
            1 if fix and "epx" in report and "epy" in report else 0,
            report.get("epy", 0.0), report.get("epx", 0.0),
            1 if fix == 2 and "epv" in report else 0, report.get("epv", 0.0))
    else:
        entries = [s for s in report.get("satellites", []) if all(k in s for k in ("az", "el", "ss"))]
        packet = struct.pack("<BB", len(entries), sum(1 for s in entries if s["used"]))
        for s in entries:
            packet += struct.pack("<BdddH", 1 if s["used"] else 0, math.radians(s["az"]), math.radians(s["el"]),
                                  float(s["ss"]), s["PRN"])
    out.append(report["class"] + " " + packet.hex())
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
echo "recorded $(wc -l <"$here/reports.jsonl") reports"
