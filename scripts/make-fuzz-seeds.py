#!/usr/bin/env python3
"""Writes the binary seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Small valid pictures, archives, H.264 streams and flash images, each a starting point that
reaches deep into its reader. PNG, zip and flash images are built here byte by byte; JPEG
comes from cjpeg and H.264 from ffmpeg with libx264 (both in deps/debian-packages.txt).
Running it again rewrites the same seeds. Text seeds are written by hand, not here.

Usage: scripts/make-fuzz-seeds.py
"""

import os
import struct
import subprocess
import tempfile
import zipfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


# --- PNG -------------------------------------------------------------------------------------

def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, colour, rows, interlace=0, extra=b""):
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    data = zlib.compress(b"".join(b"\x00" + row for row in rows), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + chunk(b"IDAT", data) +
            chunk(b"IEND", b""))


def pngs():
    rgb = [bytes((x * 16, y * 32, (x + y) * 8) * 1)[0:3] for y in range(8) for x in range(16)]
    rows = [b"".join(rgb[y * 16:(y + 1) * 16]) for y in range(8)]
    write("png_decoder", "rgb8.png", png(16, 8, 8, 2, rows))
    palette = chunk(b"PLTE", bytes((255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255)))
    transparency = chunk(b"tRNS", bytes((0, 128)))
    rows = [bytes(((x + y) % 4 << 6) | ((x + y + 1) % 4 << 4) for x in range(2)) for y in range(4)]
    write("png_decoder", "palette2-trns.png", png(4, 4, 2, 3, rows, extra=palette + transparency))
    rows = [b"".join(struct.pack(">H", (x * 20000 + y * 3000) & 0xFFFF) for x in range(3)) for y in range(3)]
    write("png_decoder", "grey16.png", png(3, 3, 16, 0, rows))
    # A 1x1 interlaced image: only the first of the seven passes holds a pixel.
    write("png_decoder", "interlaced-rgba.png", png(1, 1, 8, 6, [bytes((10, 20, 30, 40))], interlace=1))


# --- JPEG ------------------------------------------------------------------------------------

def jpegs():
    width, height = 32, 24
    pixels = bytes(v for y in range(height) for x in range(width)
                   for v in ((x * 8) & 255, (y * 10) & 255, ((x ^ y) * 16) & 255))
    with tempfile.TemporaryDirectory() as folder:
        ppm = os.path.join(folder, "in.ppm")
        with open(ppm, "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (width, height) + pixels)
        for name, options in (("yuv420.jpg", []), ("yuv422.jpg", ["-sample", "2x1"]),
                              ("yuv444.jpg", ["-sample", "1x1"]), ("grey.jpg", ["-grayscale"]),
                              ("progressive.jpg", ["-progressive"]),
                              ("restart.jpg", ["-restart", "1", "-optimize"])):
            data = subprocess.run(["cjpeg", "-quality", "80"] + options + [ppm], check=True,
                                  capture_output=True).stdout
            write("jpeg_decoder", name, data)


# --- zip -------------------------------------------------------------------------------------

def zips():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "archive.zip")
        stamp = (2024, 1, 2, 3, 4, 6)
        with zipfile.ZipFile(path, "w") as archive:
            archive.writestr(zipfile.ZipInfo("settings/", stamp), b"")
            entry = zipfile.ZipInfo("settings/array.json", stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, b'{"channels": 64, "gain": [' + b"12.5, " * 200 + b"0]}")
            entry = zipfile.ZipInfo("README.TXT", stamp)
            entry.compress_type = zipfile.ZIP_STORED
            archive.writestr(entry, b"Calibration of the array.\n")
            entry = zipfile.ZipInfo("empty.bin", stamp)
            archive.writestr(entry, b"")
        with open(path, "rb") as archive:
            write("zip_archive", "mixed.zip", archive.read())
    # An archive without entries: only the end record.
    write("zip_archive", "empty.zip", b"PK\x05\x06" + b"\x00" * 18)


# --- tar.gz ----------------------------------------------------------------------------------

def tar_gz_archives():
    import gzip
    import io
    import tarfile

    def archive(form, members):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=form) as tar:
            for name, data in members:
                info = tarfile.TarInfo(name)
                info.mtime = 1700000000
                if data is None:
                    info.type = tarfile.DIRTYPE
                    info.mode = 0o755
                    tar.addfile(info)
                else:
                    info.size = len(data)
                    info.mode = 0o644
                    tar.addfile(info, io.BytesIO(data))
        return gzip.compress(buffer.getvalue(), mtime=0)

    update = [("echoloom-update", None), ("echoloom-update/software-update.py", b"print('update')\n"),
              ("echoloom-update/behaviour", b"listen\n")]
    write("tar_gz_reader", "gnu.tgz", archive(tarfile.GNU_FORMAT, update))
    write("tar_gz_reader", "gnu-long-name.tgz",
          archive(tarfile.GNU_FORMAT, update + [("echoloom-update/" + "n" * 150, b"x")]))
    write("tar_gz_reader", "pax.tgz", archive(tarfile.PAX_FORMAT, update + [("echoloom-update/" + "p" * 150, b"y")]))
    write("tar_gz_reader", "ustar-prefix.tgz",
          archive(tarfile.USTAR_FORMAT, [("a" * 120 + "/" + "b" * 90, b"prefix and name")]))
    # Two gzip members, which gzip reads as one stream.
    tar = gzip.decompress(archive(tarfile.GNU_FORMAT, update))
    write("tar_gz_reader", "two-members.tgz", gzip.compress(tar[:1024], mtime=0) + gzip.compress(tar[1024:], mtime=0))


# --- H.264 -----------------------------------------------------------------------------------

def h264():
    for name, gop in (("baseline-gop3.h264", 3), ("baseline-intra.h264", 1)):
        data = subprocess.run(
            ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=5", "-frames:v", "5",
             "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-g", str(gop),
             "-threads", "1", "-bitexact", "-x264-params", "sliced-threads=0:aud=1", "-f", "h264", "-"],
            check=True, capture_output=True).stdout
        write("h264_decoder", name, data)


# --- flash images ----------------------------------------------------------------------------

def flash(body, length=None):
    image = body.encode()
    size = len(image) + 4 if length is None else length
    data = struct.pack("<I", size) + image
    return data + b"\xff" * (-len(data) % 256)


def flash_images():
    root = "stored calibration\nCamera mount\ncom.brellix.CameraLens\n"
    projection = ("cProjection\nRectilinear projection\n"
                  "com.brellix.video.camera.LensProjection.Rectilinear projection\n")
    write("flash_store", "mount.bin", flash(
        root + "pRotation around y-axis\n0.5\npMirrored\ntrue\npSerial\nMA-0042\npNotes\nline\n"
        "pCalibrated\n1700000000\npOrientation\nUpside down\n" + projection + "pFocal length\n4.2\ne\ne"))
    nested = root + projection * 3 + "pFocal length\n8\npUnknown\nkept\n" + "e\n" * 3 + "e"
    write("flash_store", "nested.bin", flash(nested))
    write("flash_store", "stray-bytes.bin", flash(root + "\r\n xpRotation around y-axis\n-3\nq\ne"))
    write("flash_store", "erased.bin", b"\xff" * 512)


# --- position blocks and sensor payloads -------------------------------------------------------

def gnss_position(fix, time=None, horizontal=None, vertical=None):
    return struct.pack("<BBBdddBqBddBd", 1, 0, fix, 59.5, 10.25, 12.5,
                       time is not None, time or 0,
                       horizontal is not None, *(horizontal or (0.0, 0.0)),
                       vertical is not None, vertical or 0.0)


def gnss_satellites(satellites, used):
    body = b"".join(struct.pack("<Bdddh", *s) for s in satellites)
    return struct.pack("<BBBB", 1, 2, len(satellites), used) + body


def merrow(latitude, longitude, altitude):
    return struct.pack(">dddd", 0.0, latitude, longitude, altitude)


def position_blocks():
    # Byte 0 chooses the format: 0 "GNSS_1_0", 1 (also "1", 0x31) "Gpsd_Json_v_3_9", 2 "Merrow1_0".
    write("position_blocks", "gnss-position-3d", b"\x00" + gnss_position(2, 1700000000123456789, (1.5, 2.5), 3.5))
    write("position_blocks", "gnss-position-2d", b"\x00" + gnss_position(1))
    write("position_blocks", "gnss-heading", b"\x00" + struct.pack("<BBBdBq", 1, 1, 1, -1.25, 1, 1700000000000000000))
    write("position_blocks", "gnss-satellites", b"\x00" + gnss_satellites(
        [(1, 0.5, 0.25, 38.0, 7), (0, 1.5, 0.75, 21.0, 122), (1, 2.5, 1.0, 30.0, -3)], 2))
    write("position_blocks", "gnss-no-satellites", b"\x00" + gnss_satellites([], 0))
    write("position_blocks", "gpsd-tpv-3d.json", b"1" + b'{"class":"TPV","device":"/dev/pts/1","mode":3,'
          b'"time":"2024-03-01T12:00:00.500Z","lat":59.5,"lon":10.25,"alt":12.5,"epx":4.1,"epy":5.2,"epv":6.3}')
    write("position_blocks", "gpsd-tpv-2d.json", b"1" + b'{"class":"TPV","mode":2,"lat":-33.9,"lon":151.2}')
    write("position_blocks", "gpsd-sky.json", b"1" + b'{"class":"SKY","satellites":['
          b'{"PRN":7,"az":120,"el":45,"ss":38,"used":true},{"PRN":8,"az":10,"el":5,"used":true},'
          b'{"PRN":122,"az":359.5,"el":-1,"ss":12.5,"used":false}]}')
    write("position_blocks", "gpsd-version.json", b"1" + b'{"class":"VERSION","release":"3.22","proto_major":3}')
    write("position_blocks", "merrow-fix", b"\x02" + merrow(5230.5, 1015.25, 123.5))
    write("position_blocks", "merrow-no-fix", b"\x02" + merrow(0.0, 0.0, 0.0))


def gnss_packets():
    write("gnss_packets", "position-3d", gnss_position(2, 1700000000123456789, (1.5, 2.5), 3.5))
    write("gnss_packets", "position-no-fix", gnss_position(0))
    write("gnss_packets", "heading", struct.pack("<BBBdBq", 1, 1, 1, -1.25, 1, 1700000000000000000))
    write("gnss_packets", "heading-block", struct.pack("<BBBdBq", 1, 1, 0, 0.5, 0, 0) + bytes(42))
    write("gnss_packets", "satellites", gnss_satellites(
        [(1, 0.5, 0.25, 38.0, 7), (0, 1.5, 0.75, 21.0, 122), (1, 2.5, 1.0, 30.0, -3)], 2))
    write("gnss_packets", "no-satellites", gnss_satellites([], 0))


def ubx_frame(cls, ident, payload):
    body = struct.pack("<BBH", cls, ident, len(payload)) + payload
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return b"\xb5\x62" + body + bytes([a, b])


def ubx_messages():
    # Byte 0 cuts the rest into payload and expected data, bytes 1 and 2 are class and id.
    keys = struct.pack("<II", 0x30210001, 0x20210003)
    data = struct.pack("<IHIB", 0x30210001, 1000, 0x20210003, 1)
    write("ubx_messages", "ack-of-set", bytes([2, 0x05, 0x01, 0x06, 0x8A]) + data)
    write("ubx_messages", "nak-of-set", bytes([2, 0x05, 0x00, 0x06, 0x8A]) + data)
    reply = b"\x01\x00\x00\x00" + data
    write("ubx_messages", "get-reply", bytes([len(reply), 0x06, 0x8B]) + reply + data)
    write("ubx_messages", "get-reply-flash", bytes([len(reply), 0x06, 0x8B]) + b"\x01\x02\x00\x00" + data + data)
    write("ubx_messages", "get-request", bytes([4 + len(keys), 0x06, 0x8B]) + b"\x00\x00\x00\x00" + keys)
    write("ubx_messages", "short-ack", bytes([1, 0x05, 0x01, 0x06]))
    write("ubx_messages", "frame-as-payload", bytes([255, 0x01, 0x07]) + ubx_frame(0x01, 0x07, b"\x01\x02\x03\x04"))


def packed_inputs(entries, count=None):
    count = len(entries) if count is None else count
    return struct.pack("<H", count) + b"".join(struct.pack("<HI", i, v) for i, v in entries)


def sensor_payloads():
    # Byte 0 the description (0 packed inputs, 1 IMU of doubles, 2 packed with an accelerometer),
    # byte 1 the orientation, byte 2 bit 0 calibration; the payload follows.
    write("sensor_payloads", "packed-two-inputs", bytes((0, 0, 0)) + packed_inputs([(1, 17), (2, 4294967295)]))
    write("sensor_payloads", "packed-id-zero", bytes((0, 0, 1)) + packed_inputs([(0, 5), (1, 6), (2, 7)]))
    # The IMU description lists 11 values: external input, accelerometer, gyro, temperature,
    # magnetometer (in index order).
    doubles = struct.pack("<11d", *[float(v) for v in range(1, 12)])
    write("sensor_payloads", "imu-doubles-quarter-turn", bytes((1, 1, 1)) + doubles)
    write("sensor_payloads", "imu-doubles-half-turn", bytes((1, 2, 0)) + doubles)
    write("sensor_payloads", "imu-doubles-odd-turn", bytes((1, 6, 1)) + doubles)
    write("sensor_payloads", "packed-with-accelerometer", bytes((2, 0, 0)) + packed_inputs([(2, 9)]))


# --- Binary key-value lists: assembly infos and USB host contexts ------------------------------

def varlen(value):
    for count in range(1, 9):
        if value < (1 << (7 * count)) - (256 if count == 8 else 0):
            return (value | (0x80 >> (count - 1)) << (8 * (count - 1))).to_bytes(count, "big")
    raise ValueError("too large")


def kv_text(key, text):
    data = text.encode()
    return varlen(len(key)) + key.encode() + b"\x05" + varlen(len(data)) + data


def kv_number(key, number):
    return varlen(len(key)) + key.encode() + b"\x03" + struct.pack("<d", number)


def kv_list(pairs):
    body = b"".join(pairs)
    return struct.pack("<Q", len(body)) + body


def kv_value_list(items):
    body = b"".join(items)
    return b"\x08" + struct.pack("<Q", len(body)) + body


def assembly_info(parts):
    items = [b"\x07" + kv_list([kv_text(key, text) for key, text in
                                zip(("identifier", "type", "article", "serial", "revision"), part)])
             for part in parts]
    return kv_list([varlen(5) + b"parts" + kv_value_list(items)])


def host_contexts():
    info = assembly_info([("main", "board", "VRC-B-1", "B-0042", "R2"), ("cam", "module", "C", "7", "1")])
    section = b"HC\x01" + struct.pack(">H", len(info)) + info
    write("morvane_host_context", "assembly-section.bin", b"\x01" + section)
    write("morvane_host_context", "assembly-section-version-2.bin", b"\x01HC\x02" + section[3:])
    disabled = kv_value_list([b"\x05" + varlen(5) + b"Mic01", b"\x05" + varlen(5) + b"Mic63"])
    audio = kv_list([varlen(17) + b"disabled-elements" + disabled])
    context = kv_list([varlen(17) + b"audio-calibration" + b"\x07" + audio, kv_text("note", "kept")])
    write("morvane_host_context", "context-list.bin", b"\x00" + context)
    write("morvane_host_context", "assembly-info.bin", info)

    def lens(position, angle):
        projection = kv_list([kv_number("Horizontal opening angle", angle)])
        return kv_list([kv_text("Camera position (x,y,z)", position), kv_number("Image sensor x offset", 0.01),
                        kv_text("Lens projection", "Rectilinear"),
                        varlen(25) + b"LensProjetionKeyValueList" + b"\x07" + projection])

    key = varlen(18) + b"camera-calibration"
    one = kv_list([key + b"\x07" + lens("0.1, 0, 0", 70)])
    write("morvane_host_context", "camera-calibration-one.bin", b"\x00" + one)
    two = kv_list([key + kv_value_list([b"\x07" + lens("0.1, 0, 0", 70), b"\x07" + lens("-0.1, 0, 0", 90)])])
    write("morvane_host_context", "camera-calibration-two.bin", b"\x00" + two)
    sensor = kv_list([kv_text("Version", "1.0.0"), varlen(7) + b"Sensors" + kv_value_list([
        b"\x07" + kv_list([kv_number("partId", 3), kv_number("instanceId", 0), kv_number("sensorType", 1),
                           varlen(4) + b"data" + kv_value_list([b"\x03" + struct.pack("<d", 0.5)])])])])
    calibrations = kv_list([varlen(18) + b"sensor-calibration" + b"\x07" + sensor])
    write("morvane_host_context", "sensor-calibration.bin", b"\x00" + calibrations)


# --- USB array driver replies ----------------------------------------------------------------

def reply(body):
    """A whole reply as the fuzzed USB device reads it: control byte 0, then the bytes."""
    return b"\x00" + body


def status_record(size):
    record = bytearray(size)
    struct.pack_into("<H", record, 2, 0x0100)
    struct.pack_into("<IIHH", record, 4, 7, 2, 1, 0)
    record[0x88] = 0x7F
    record[0x8C] = 0x03
    record[0x8D] = 3
    for i in range(512):
        record[0x100 + i] = i & 0xFF
    return bytes(record)


def debug_entry(index, flags, file_number, line, word):
    return struct.pack("<IBBHI", index, flags, file_number, line, word)


def status_documents():
    version = bytes(4) + bytes([2, 3]) + struct.pack("<H", 45) + bytes([1, 4]) + struct.pack("<HH", 7, 100) + \
        bytes([1, 9, 3, 1, 3, 0]) + struct.pack("<HH", 1, 2) + bytes([1, 0]) + bytes(10) + \
        struct.pack("<Q", 0x0102030405060708) + b"SN-0001".ljust(32, b"\0") + b"ART-42".ljust(32, b"\0") + \
        b"B".ljust(32, b"\0")
    measurements = bytes(4) + struct.pack("<HHHHH", 0x0190, 0x0100, 0x0200, 0x0300, 0x0400)
    measurements = measurements.ljust(1024, b"\0")
    log = debug_entry(7, 0xC1, 11, 42, 0xFFFFFFD5) + debug_entry(8, 0x12, 1, 16, 0x02000009)
    write_request = reply(b"")  # an OUT transfer takes its control byte too
    # Generation 1.1.9 with the data interface claimed: everything but the version as runtime data.
    claimed = b"\x03\x05" + reply(version) + write_request + reply(measurements) + write_request + \
        reply(status_record(1536)) + write_request + reply(struct.pack("<H", 2)) + write_request + \
        reply(bytes([1, 0x80])) + write_request + reply(log.ljust(4096, b"\0"))
    write("usb_runtime_messages", "status-document-data-endpoint", claimed)
    # The same over endpoint 0.
    free = b"\x01\x05" + reply(version) + reply(measurements) + reply(status_record(1536)) + \
        reply(struct.pack("<H", 2)) + reply(bytes([1, 0x80]))
    write("usb_runtime_messages", "status-document-endpoint-0", free)


# --- USB array sensor packets ----------------------------------------------------------------

SENSOR_NOW_NS = 1700000000 * 1000000000  # the fuzz target's host clock


def sensor_record(version, time_ns, content, callback_a, callback_b, value):
    """One record: version 4 (18 bytes) or 5 (22 bytes); `value` fills the start of its field."""
    if version == 4:
        return b"[" + bytes([callback_a, callback_b, content, 0]) + value.ljust(4, b"\0")[:4] + \
            struct.pack("<q", time_ns) + b"]"
    return b"[" + bytes([1, 0, 0, content, callback_a, callback_b]) + value.ljust(6, b"\0")[:6] + \
        struct.pack("<q", time_ns) + b"]"


def sensor_packet(version, payload, packet_crc_delta=0):
    header = bytearray(36)
    header[0:4] = b"\x71\x53\xFF\xFF"
    header[4:16] = bytes(range(0xA4, 0xB0))
    struct.pack_into("<I", header, 16, zlib.crc32(bytes(header[0:16])))
    header[22] = version
    struct.pack_into("<H", header, 26, len(payload))
    body = bytes(header) + payload + b"\0\0"
    return body + struct.pack("<I", (zlib.crc32(body) + packet_crc_delta) & 0xFFFFFFFF)


def sensor_config(sensors):
    """The target's sensor table: count, then content id, callback bytes, size code, flags, scale."""
    return bytes([len(sensors)]) + b"".join(bytes(entry) for entry in sensors)


def usb_sensor_packets():
    # Temperature (big-endian 2 bytes), accelerometer x (big-endian 2 bytes), RPM (little-endian 6).
    sensors = [(10, 1, 0, 0, 1, 1), (1, 1, 0, 0, 1, 2), (11, 1, 0, 1, 0, 0)]
    start = SENSOR_NOW_NS - 5 * 1000000000
    trailer = sensor_packet(5, bytes(8))

    def run(version, records, per_packet, faults=()):
        packets = []
        for first in range(0, len(records), per_packet):
            payload = b"".join(records[first:first + per_packet])
            delta = 1 if first // per_packet in faults else 0
            packets.append(sensor_packet(version, payload, delta))
        return b"".join(packets) + sensor_packet(version, bytes(8)) + sensor_packet(version, bytes(8))

    def readings(version, count):
        records = []
        for i in range(count):
            time = start + i * 5000000
            records.append(sensor_record(version, time, 10, 1, 0, struct.pack(">h", 16 * i)))
            records.append(sensor_record(version, time + 2000000, 1, 1, 0, struct.pack(">h", -100 * i)))
            if version == 5:
                records.append(sensor_record(version, time + 3000000, 11, 1, 0, struct.pack("<Q", 1000 * i)[:6]))
        return records

    write("usb_sensor_packets", "version-5", sensor_config(sensors) + run(5, readings(5, 12), 3))
    write("usb_sensor_packets", "version-4", sensor_config(sensors) + run(4, readings(4, 12), 4))
    # Records that run across packets.
    stream = b"".join(readings(5, 12))
    cut = b"".join(sensor_packet(5, stream[i:i + 50]) for i in range(0, len(stream), 50))
    write("usb_sensor_packets", "records-across-packets", sensor_config(sensors) + cut + trailer + trailer)
    # A bad packet CRC, garbage before the first packet, and no sensors at all.
    write("usb_sensor_packets", "bad-checksum", sensor_config(sensors) + run(5, readings(5, 8), 2, faults=(1,)))
    write("usb_sensor_packets", "garbage-first", sensor_config(sensors) + bytes(range(0x20, 0x60)) +
          run(5, readings(5, 4), 2))
    write("usb_sensor_packets", "no-sensors", sensor_config([]) + run(5, readings(5, 4), 2))

# --- USB array audio packets ------------------------------------------------------------------

def usb_audio_packet(number, channels, period, first_set, step=0, bad_crc=False, tail=0, start=None):
    head = b"\x71\x53\xff\xff" + struct.pack("<IIHH", number, first_set & 0xFFFFFFFF, channels, 0x5A5A)
    crc = zlib.crc32(head) ^ (0x00010000 if bad_crc else 0)
    start = period * 65536 * 1245000 if start is None else start
    timestamp = start + first_set * period + step
    samples = b"".join(struct.pack("<h", ((first_set + s) * 37 + k * 1009) % 65536 - 32768)
                       for s in range(4) for k in range(channels))
    return head + struct.pack("<IIqHH", crc, 0, timestamp, 0, number & 0xFFFF) + samples + \
        struct.pack("<HI", tail, ~number & 0xFFFFFFFF)


def usb_audio_stream(channels, packets, period=20833, first_set=0, steps=None, bad_crc=(), bad_tail=(), cut=(),
                     start=None):
    steps = steps or {}
    stream, step = b"", 0
    for j in range(packets):
        step += steps.get(j, 0)
        packet = usb_audio_packet(j, channels, period, first_set + 4 * j, step, j in bad_crc, 1 if j in bad_tail else 0,
                                  start)
        stream += packet[:-6] if j in cut else packet
    return stream


def usb_audio_packets():
    # Byte 0 the channel count - 1, byte 1 the samples per block / 4 - 1, byte 2 the rate (0: 48 kHz,
    # 4: 16537.5 Hz), byte 3 where a ring read is cancelled (in 64 bytes; 0 never); the ring follows.
    write("usb_audio_packets", "8ch-16sets-clean", bytes((7, 3, 0, 0)) + usb_audio_stream(8, 40))
    write("usb_audio_packets", "1ch-4sets-offset", bytes((0, 0, 0, 0)) + usb_audio_stream(1, 60, first_set=2))
    write("usb_audio_packets", "4ch-8sets-drift", bytes((3, 1, 0, 0)) +
          usb_audio_stream(4, 80, steps={10: -31249, 11: -20833, 30: 10416, 50: 21, 60: -83333}))
    write("usb_audio_packets", "16ch-32sets-faults", bytes((15, 7, 0, 9)) +
          usb_audio_stream(16, 60, bad_crc={5}, bad_tail={20}, cut={33}))
    write("usb_audio_packets", "3ch-12sets-garbage-16537", bytes((2, 2, 4, 0)) + b"\xaa" * 31 + b"\x71\x53\xff" +
          usb_audio_stream(3, 50, period=60469, first_set=1))
    # Timestamps before 1970 give negative remainders, which open no block.
    write("usb_audio_packets", "8ch-16sets-before-1970", bytes((7, 3, 0, 0)) +
          usb_audio_stream(8, 40, start=-20833 * 1000 - 20833 * 5))
    # Blocks of 4 sets starting at offset 0 take two packets right after the search; an insert
    # then has no room to move the samples.
    write("usb_audio_packets", "repro-insert-in-full-4-set-block", bytes((1, 0, 0, 0)) +
          usb_audio_stream(2, 30, first_set=3, steps={1: 10416}))


# --- Network array datagrams ------------------------------------------------------------------

def status_reply(sequence, array_type=b"C2", major=8, minor=3, build=0, rate=1, page=1024, pages=64, sectors=32):
    body = bytearray(32)
    body[0:4] = b"ZQLC"
    struct.pack_into("<H", body, 6, sequence)
    body[8:10] = array_type
    body[10], body[11], body[12] = minor, major, build
    struct.pack_into("<HHHH", body, 20, rate, 0, 0, 0)
    struct.pack_into("<HHH", body, 26, page, pages, sectors)
    return bytes(body)


def adler32(data):
    return zlib.adler32(data) & 0xFFFFFFFF


def flash_reply(operation, sector, block, payload, name=b"ZQLF", identifier=0x0701, status=0):
    header = bytearray(32)
    header[0:4] = name
    struct.pack_into("<H", header, 6, identifier)
    struct.pack_into("<HHHH", header, 20, status, operation, sector, block)
    return bytes(header) + payload


def net_array_datagrams():
    # Status replies: the sequence id the host waits for, then the datagram.
    write("net_array_status_reply", "gen1.bin", struct.pack("<H", 0x0301) + status_reply(0x0301))
    write("net_array_status_reply", "gen2.bin",
          struct.pack("<H", 0x1001) + status_reply(0x1001, b"S1", 10, 12, 4, 3, 256, 16, 32))
    write("net_array_status_reply", "other-sequence.bin", struct.pack("<H", 0x0302) + status_reply(0x0301))
    write("net_array_status_reply", "own-request.bin", struct.pack("<H", 0x0001) + b"ZQLc" + bytes(92))
    # Flash replies: block size 16 (the first byte also picks the operation), sector and block,
    # then the datagram; the request's payload holds 0, 1, 2, ...
    payload = bytes(range(16))
    hashed = bytes(range(12)) + struct.pack("<I", adler32(bytes(range(12))))
    write("net_array_flash_reply", "read.bin", bytes((0x10, 0x02, 0x03)) + flash_reply(1, 2, 3, payload))
    write("net_array_flash_reply", "read-hashed.bin", bytes((0x10, 0x82, 0x03)) + flash_reply(1, 2, 3, hashed))
    write("net_array_flash_reply", "write-echo.bin", bytes((0x50, 0x02, 0x03)) + flash_reply(2, 2, 3, payload))
    write("net_array_flash_reply", "erase.bin", bytes((0x90, 0x05, 0x00)) + flash_reply(88, 5, 0, b"\xff" * 16))
    write("net_array_flash_reply", "busy.bin", bytes((0x10, 0x02, 0x03)) + flash_reply(1, 2, 3, payload, status=1))
    write("net_array_flash_reply", "short.bin", bytes((0x10, 0x02, 0x03)) + flash_reply(1, 2, 3, payload)[:-1])
    # Register replies: block size 16 with the operation and the read-reset mark, byte address
    # and count, then the datagram; the caller's image holds 0, 5, 10, ...
    image = bytes(i * 5 for i in range(16))
    spoilt = bytearray(image)
    spoilt[5] ^= 1
    write("net_array_register_reply", "read.bin", bytes((0x10, 0x00, 0x00)) + flash_reply(1, 0, 0, bytes(range(16))))
    write("net_array_register_reply", "write-echo.bin", bytes((0x50, 0x04, 0x03)) + flash_reply(2, 0, 0, image))
    write("net_array_register_reply", "write-echo-differs.bin",
          bytes((0x50, 0x04, 0x03)) + flash_reply(2, 0, 0, bytes(spoilt)))
    write("net_array_register_reply", "read-reset.bin", bytes((0xD0, 0x04, 0x03)) + flash_reply(2, 0, 0, bytes(spoilt)))
    write("net_array_register_reply", "busy.bin", bytes((0x10, 0x00, 0x00)) + flash_reply(1, 0, 0, image, status=1))
    write("net_array_register_reply", "tiny.bin", bytes((0x10, 0x00, 0x00)) + flash_reply(1, 0, 0, image)[:31])
    # Audio datagrams: header type, frames per packet - 1, channels - 1, packets per block - 1,
    # then datagrams with a length byte (bit 7: no receive time). Two frames of one channel.
    def audio(header_type, first_sample, samples=2):
        if header_type == 0:
            header = struct.pack("<I", first_sample // samples)
        else:
            time = struct.pack("<Q", first_sample * 20833)
            header = (bytes(4) + time + bytes(2)) if header_type == 1 else (bytes(6) + time)
        body = header + b"".join(struct.pack("<h", (first_sample + f) & 0x7FFF) for f in range(samples))
        return bytes((len(body),)) + body
    for header_type in (0, 1, 2):
        seed = bytes((header_type, 1, 0, 1)) + b"".join(audio(header_type, 7 + 2 * k) for k in range(9))
        write("net_array_audio_datagrams", "type%d.bin" % header_type, seed)
    lossy = bytes((2, 1, 0, 1)) + b"".join(audio(2, 7 + 2 * k) for k in (0, 1, 2, 5, 6, 7, 8, 9, 10))
    write("net_array_audio_datagrams", "type2-loss.bin", lossy)


def sensor_header(protocol, time_ns=1700000000123456789):
    return b"\xa5\x5a\xc3\x3c" + struct.pack("<HQ", protocol, time_ns) + b"\x00\x00"


def sensor_reading(sensor, size_code, signed, included, value):
    descriptor = sensor | (0x0800 if included else 0) | (size_code << 12) | (0x8000 if signed else 0)
    return struct.pack("<H", descriptor) + (value & ((1 << (8 * (size_code + 1))) - 1)).to_bytes(size_code + 1, "little")


def net_sensor_datagrams():
    # Record datagrams: a count and 6-byte records.
    records = b"".join(bytes((i, i + 1, i + 2, i + 3, i + 4, i + 5)) for i in range(3))
    write("net_sensor_datagram", "records.bin", sensor_header(1)[:14] + struct.pack("<H", 3) + records)
    write("net_sensor_datagram", "records-count-0.bin", sensor_header(1)[:14] + struct.pack("<H", 0) + b"\x99")
    write("net_sensor_datagram", "records-count-beyond.bin", sensor_header(1)[:14] + struct.pack("<H", 4) + records)
    # Reading datagrams: every size code that decodes, signed and not, included and not.
    readings = (sensor_reading(3, 1, True, True, -2) + sensor_reading(7, 2, False, False, 0x010203) +
                sensor_reading(1, 0, True, True, -128) + sensor_reading(4, 2, True, True, -8388608) +
                sensor_reading(5, 3, True, True, 0xFFFFFFFF) + sensor_reading(6, 7, True, True, -1) +
                sensor_reading(1023, 7, False, True, 1 << 40))
    write("net_sensor_datagram", "readings.bin", sensor_header(5) + readings)
    write("net_sensor_datagram", "readings-stray-byte.bin", sensor_header(5) + readings[:4] + b"\x00")
    write("net_sensor_datagram", "readings-unknown-size.bin", sensor_header(5) + sensor_reading(2, 5, False, True, 0))


def video_record(frame_id, index, length, flags, control=0, version=1, update=0, trailer=b"\0\0\0\0",
                 timestamp=1766100000000000000):
    header = bytes(4) + struct.pack("<HqIIHBB", version, timestamp, frame_id, index, length, update, flags)
    return bytes((control,)) + header + trailer


def video_picture(frame_id, fragments, valid, status, version=1, last_length=1024):
    records = [video_record(frame_id, i, 1024, 0x80, version=version) for i in range(fragments - 1)]
    trailer = struct.pack("<I", valid)[:3] + bytes((status,))
    records.append(video_record(frame_id, fragments - 1, last_length, 0x00, version=version, trailer=trailer))
    return b"".join(records)


def net_array_video_packets():
    # First byte: frame buffer of 1050 + 64 * byte bytes; then 31-byte records (see the target).
    sync = video_record(0, 0, 0, 0x00)
    write("net_array_video_packets", "picture.bin", bytes((255,)) + sync + video_picture(1, 3, 2000, 0x40))
    write("net_array_video_packets", "version-2.bin", bytes((255,)) + sync + video_picture(1, 2, 0, 0, version=2))
    write("net_array_video_packets", "lost.bin", bytes((255,)) + sync + video_picture(1, 3, 2000, 0x40)[31:] +
          video_picture(2, 2, 1000, 0x80))
    write("net_array_video_packets", "overflow.bin", bytes((16,)) + sync + video_picture(1, 6, 5000, 0x40))
    write("net_array_video_packets", "stale-scan.bin", bytes((255,)) + sync + video_picture(1, 6, 5000, 0x40) +
          video_picture(2, 2, 6000, 0x40))
    write("net_array_video_packets", "reads-end.bin", bytes((32,)) + sync +
          b"".join(video_record(1, i, 1024, 0x80, control=2) for i in range(20)))


def net_array_info_sector():
    def block(size, first, serial, article, revision):
        data = bytearray(size)
        data[0] = first
        for offset, text in ((2, serial), (66, article), (130, revision)):
            data[offset:offset + len(text)] = text[:64]
        return bytes(data[:size])

    write("net_array_info_sector", "identity.bin", block(256, 0, b"QRA670-00001", b"QRA670-L2", b"B"))
    write("net_array_info_sector", "erased.bin", b"\xff" * 256)
    write("net_array_info_sector", "full-fields.bin", block(256, 1, b"S" * 64, b"A" * 64, b"R" * 64))
    write("net_array_info_sector", "short.bin", block(100, 0, b"QRA640-00017", b"QRA-640-F4-X", b""))


def time_sync_packets():
    request = b"sync server request" + struct.pack("<H", 1)
    response = b"sync server response" + struct.pack("<H", 1)
    write("time_sync_packets", "answer.bin", bytes([7, 42]) + response + bytes([7, 42]))
    write("time_sync_packets", "other-computer.bin", bytes([7, 42]) + response + bytes([8, 42]))
    write("time_sync_packets", "short-response.bin", bytes([7, 42]) + response)
    write("time_sync_packets", "request.bin", bytes([7, 42]) + request + bytes([9, 3]))


# --- 5.1 recordings ---------------------------------------------------------------------------

def recording_5_1(hashing, key, slices):
    """A 5.1 file: one group with a fixed-size stream (4 bytes, identifier 16) and a varying one
    (17); `slices` lists per slice its blocks as (identifier, time, data). With a key, the sections
    are sealed under it and the key block holds placeholder texts."""
    import hashlib
    import sys
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from binary_kvl import binary_body, vari_length

    digest = {2: hashlib.sha256, 3: hashlib.sha1}.get(hashing)

    def seal(plain):
        if key is None:
            return plain
        from cryptography.hazmat.primitives import padding
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        iv = hashlib.sha256(plain).digest()[:16]
        padder = padding.PKCS7(128).padder()
        padded = padder.update(plain) + padder.finalize()
        encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
        return iv + encryptor.update(padded) + encryptor.finalize()

    body = b"\x00" + binary_body({"Name": "seed"})
    body += b"\x01" + vari_length(0) + binary_body({})
    body += b"\x02" + vari_length(0) + vari_length(0) + vari_length(16) + vari_length(4)
    body += binary_body({"Type": "ArrayAudio"})
    body += b"\x02" + vari_length(0) + vari_length(1) + vari_length(17) + vari_length(0)
    body += binary_body({"Type": "Audio"})
    plain = struct.pack("<q", len(body)) + body
    prefix = b"ZQLF" + struct.pack("<HHIBB", 5, 1, 0, hashing, 0 if key is None else 1)
    if key is not None:
        block = binary_body({"EncryptedPrivateRSAPemKey": "unused", "Base64EncryptedKey": "AAAA"})
        prefix += vari_length(len(block)) + block
    header = prefix + seal(plain)
    chain = b""
    if digest:
        chain = digest(plain).digest()
        header += chain
    header = header[:8] + struct.pack("<I", len(header)) + header[12:]
    out = header
    starts = [s[0][1] for s in slices]
    for index, blocks in enumerate(slices):
        content = b""
        for identifier, time, data in blocks:
            content += vari_length(identifier) + struct.pack("<q", time)
            if identifier == 17:
                content += vari_length(len(data))
            content += data
        content += vari_length(3)
        start = starts[index]
        end = starts[index + 1] if index + 1 < len(slices) else blocks[-1][1]
        piece = b"\x01" + seal(content)
        times = struct.pack("<qq", start, end)
        if digest:
            slice_digest = digest(content).digest()
            chain = digest(chain + slice_digest + times).digest()
            piece += slice_digest + times + chain
        else:
            piece += times
        piece += struct.pack("<I", len(piece) + 12) + struct.pack("<Q", 0xA5E33F046CE15AC8)
        out += piece
    return out


def recordings_5_1():
    second = 1000000000
    base = 1700000000 * second
    slices = [[(16, base, b"\x01\x02\x03\x04"), (17, base + second // 2, b"hello")],
              [(17, base + 2 * second, b"world!"), (16, base + 2 * second, b"\x05\x06\x07\x08")]]
    key = bytes(range(16))
    write("recording_5_1", "plain", b"\x00" + recording_5_1(0, None, slices))
    write("recording_5_1", "sha256", b"\x00" + recording_5_1(2, None, slices))
    write("recording_5_1", "sha1_encrypted", b"\x01" + recording_5_1(3, key, slices))
    write("recording_5_1", "encrypted_unfinished_tail",
          b"\x01" + recording_5_1(0, key, slices) + b"\x01\x90" + bytes(20))


def camera_lens_lists():
    """Stored camera lenses: every projection, a placement, errata."""
    def point3(key, x, y, z):
        return varlen(len(key)) + key.encode() + b"\x07" + kv_list([kv_number("x", x), kv_number("y", y),
                                                                     kv_number("z", z)])

    def nested(key, body):
        return varlen(len(key)) + key.encode() + b"\x07" + body

    def boolean(key, value):
        return varlen(len(key)) + key.encode() + (b"\x01" if value else b"\x02")

    def lens(projection, parameters, errata=None):
        pairs = [kv_text("Camera position (x,y,z)", "0.02, -0.01, 0.0"),
                 point3("Camera orientation relative to array", 0.1, 0.0, 1.0), kv_number("Camera rotation", 2.5),
                 kv_number("Rotation around y-axis", -1.0), kv_number("Rotation around x-axis", 0.5),
                 kv_number("Image sensor x offset", 0.01), kv_number("Image sensor y offset", -0.02),
                 kv_text("Lens projection", projection), nested("LensProjetionKeyValueList", kv_list(parameters))]
        if errata:
            pairs.append(varlen(13) + b"Camera errata" + kv_value_list([b"\x05" + varlen(len(e)) + e.encode()
                                                                        for e in errata]))
        return kv_list(pairs)

    angle = kv_number("Horizontal opening angle", 62.0)
    write("camera_lens_list", "fisheye.bin", lens("Equidistant fisheye (f-theta)", [angle]))
    write("camera_lens_list", "rectilinear-corrected.bin", lens("Rectilinear", [
        boolean("Radial distortion correction", True), kv_number("3rd order correction factor", 0.03),
        kv_number("5th order correction factor", -0.004), kv_number("7th order correction factor", 0.0002), angle],
        errata=["SensorOffsetReversed"]))
    values = kv_value_list([b"\x03" + struct.pack("<d", v) for v in (0.0, 0.3, 0.55, 0.8, 1.0)])
    lut = kv_list([kv_number("maxAngleInDeg", 90.0), varlen(6) + b"values" + values])
    write("camera_lens_list", "lookup-table.bin", lens("Lookup table", [nested("lut", lut), angle]))


# --- 4.0 recordings ---------------------------------------------------------------------------

def recording_4_0(times, sizes, close_time=None):
    """A 4.0 recording of one group with a fixed-size stream (4 bytes, identifier 16) and a
    varying one (17): blocks at the times (ns) in stream 17 where the size is given, else 16;
    the table of one root slice and its leaves, with the granule entries the writer sets. With
    no times, the recording closed without blocks at close_time."""
    body = b"\x00" + kv_list([kv_text("Name", "seed")])
    body += b"\x01" + varlen(0) + kv_list([])
    body += b"\x02" + varlen(0) + varlen(0) + varlen(16) + varlen(4) + kv_list([kv_text("Type", "ArrayAudio")])
    body += b"\x02" + varlen(0) + varlen(1) + varlen(17) + varlen(0) + kv_list([kv_text("Type", "Audio")])
    data = bytearray(b"ZQLF" + struct.pack("<HHq", 4, 0, len(body)) + body + struct.pack("<q", -1))
    data += struct.pack("<BqqI", 0, 15_000_000_000, 250_000_000, 360)
    start = times[0] if times else close_time
    slice_at = len(data)
    data += b"\x81" + struct.pack("<q", start) + bytes(8 * 360) + struct.pack("<q", -1)
    leaf_at, leaf_index = None, -1
    entries_of = lambda index: leaf_at + 9 + 8 * index
    for index, t in enumerate(times or [close_time]):
        wanted = (t - start) // 15_000_000_000
        if wanted != leaf_index:
            struct.pack_into("<q", data, slice_at + 9 + 8 * wanted, len(data))
            leaf_at, leaf_index = len(data), wanted
            data += b"\x82" + struct.pack("<q", start + wanted * 15_000_000_000) + bytes(8 * 60)
        granule = (t - start - leaf_index * 15_000_000_000) // 250_000_000
        if struct.unpack_from("<q", data, entries_of(granule))[0] == 0:
            low = granule
            while low > 1 and struct.unpack_from("<q", data, entries_of(low - 1))[0] == 0:
                low -= 1
            for entry in range(low, granule + 1):
                struct.pack_into("<q", data, entries_of(entry), len(data))
        if not times:
            break
        size = sizes[index]
        if size is None:
            data += varlen(16) + struct.pack("<q", t) + bytes((index, 1, 2, 3))
        else:
            data += varlen(17) + struct.pack("<q", t) + varlen(size) + bytes((index + k) % 256 for k in range(size))
    return bytes(data)


def recordings_4_0():
    base = 1_700_000_000_000_000_000
    times = [base + k * 100_000_000 for k in range(12)] + [base + 16_000_000_000, base + 31_000_000_000]
    sizes = [None if k % 2 == 0 else 3 * k for k in range(len(times))]
    whole = recording_4_0(times, sizes)
    for target in ("recording_4_0", "recording_4_0_recovery"):
        write(target, "two_streams", whole)
        write(target, "closed_without_blocks", recording_4_0([], [], close_time=base))
        write(target, "cut_inside_a_block", whole[:-5])
    holes = [base, base + 100_000_000, base + 50_000_000_000, base + 90_000_000_000]
    write("recording_4_0", "table_holes", recording_4_0(holes, [1, None, 2, 3]))
    damaged = bytearray(whole)
    damaged[len(whole) // 2 : len(whole) // 2 + 6] = bytes(6)
    write("recording_4_0_recovery", "damaged_records", bytes(damaged))


# --- 4.1/4.2 bundles ---------------------------------------------------------------------------

def recording_bundle(minor, times, sizes):
    """The input of the bundle target: the lengths of the description and the table (16-bit
    each), "meta.zqdesc" of one group with a fixed-size stream (4 bytes, identifier 16) and a
    varying one (17), the slice's 50 ms lookup table and its block records at the times (ns;
    stream 17 where the size is given, else 16)."""
    body = b"\x00" + kv_list([kv_text("Name", "seed")])
    body += b"\x01" + varlen(0) + kv_list([])
    body += b"\x02" + varlen(0) + varlen(0) + varlen(16) + varlen(4) + kv_list([kv_text("Type", "ArrayAudio")])
    body += b"\x02" + varlen(0) + varlen(1) + varlen(17) + varlen(0) + kv_list([kv_text("Type", "Audio")])
    description = b"ZQRD" + struct.pack("<HHq", 4, minor, len(body)) + body + struct.pack("<Bq", 1, 50_000_000)
    data = bytearray()
    table = bytearray()
    for index, t in enumerate(times):
        granule = (t - times[0]) // 50_000_000
        while len(table) // 8 <= granule:
            table += struct.pack("<q", len(data))
        size = sizes[index]
        if size is None:
            data += varlen(16) + struct.pack("<q", t) + bytes((index, 1, 2, 3))
        else:
            data += varlen(17) + struct.pack("<q", t) + varlen(size) + bytes((index + k) % 256 for k in range(size))
    return struct.pack("<HH", len(description), len(table)) + description + bytes(table) + bytes(data)


def recordings_bundle():
    times = [1_000_000_000 + k * 30_000_000 for k in range(20)]
    sizes = [None if k % 2 == 0 else 3 * k for k in range(len(times))]
    write("recording_bundle", "minor_2", recording_bundle(2, times, sizes))
    write("recording_bundle", "minor_1", recording_bundle(1, times[:5], sizes[:5]))
    write("recording_bundle", "cut_inside_a_block", recording_bundle(2, times, sizes)[:-5])


# --- USB array video frame parts -------------------------------------------------------------

def usb_video_part(camera, frame, part, payload, timestamp):
    header = bytearray(50)
    struct.pack_into("<I", header, 0, 0xFFFF5371)
    struct.pack_into("<I", header, 16, zlib.crc32(bytes(header[:16])))
    header[22] = 6
    header[23] = camera
    struct.pack_into("<qHIHH", header, 24, timestamp, frame, part, 0, len(payload))
    return bytes(header) + payload + struct.pack("<HI", 0, zlib.crc32(payload))


def usb_video_picture(camera, frame, picture, timestamp, size=1024):
    pieces = [picture[i:i + size] for i in range(0, len(picture), size)]
    return [usb_video_part(camera, frame, n, piece, timestamp) for n, piece in enumerate(pieces)]


def usb_video_frames():
    with open(os.path.join(ROOT, "ZqFoundation", "tests", "data", "array", "usb", "camera1_a.jpg"), "rb") as f:
        picture = f.read()
    start = 1700000000000000000
    first = usb_video_picture(0, 1, picture, start)
    other = usb_video_picture(1, 1, picture, start + 1)
    second = usb_video_picture(0, 2, picture, start + 2)
    interleaved = [p for pair in zip(first, other) for p in pair]
    write("usb_video_frame_parts", "two-cameras", b"".join(interleaved + second + second[:1]))
    write("usb_video_frame_parts", "joined-mid-picture", b"\x71\x53\xff" + b"".join(first[1:] + second + second[:1]))
    small = usb_video_picture(0, 1, picture, start, size=256)
    write("usb_video_frame_parts", "small-parts", b"".join(small + small[:2]))
    # Steps of the scripted target: camera, part number code, payload length / 4, flags.
    script = [(0, 0, 64, 4), (1, 0, 32, 4), (0, 1, 64, 0), (1, 1, 32, 8), (0, 1, 64, 8), (0, 0, 64, 4),
              (1, 0, 32, 4), (0, 1, 16, 8), (0, 0, 8, 12), (3, 0, 8, 4), (3, 1, 8, 8), (3, 0, 8, 4)]
    write("usb_video_frame_assembly", "two-cameras", bytes(b for step in script for b in step))
    write("usb_video_frame_assembly", "faults", bytes(b for step in [(0, 0, 64, 4), (0, 2, 64, 8), (0, 0, 64, 5),
                                                                    (0, 1, 64, 2), (0, 0, 64, 16), (0, 1, 1, 8),
                                                                    (0, 0, 0, 4), (0, 1, 4, 12), (0, 0, 4, 4)]
                                                    for b in step))


# --- OPC UA ------------------------------------------------------------------------------------

def ua_string(text):
    return struct.pack("<i", len(text)) + text


def opcua_messages():
    """Inputs of the OPC UA connection target: the first byte is the mode (0 a fresh connection,
    1 after the Hello, 2 a request of an activated session: type and body after its header)."""
    url = ua_string(b"opc.tcp://127.0.0.1:4840")
    hello_body = struct.pack("<IIIII", 0, 65536, 65536, 0, 0) + url
    hello = b"HELF" + struct.pack("<I", 8 + len(hello_body)) + hello_body
    write("opcua_messages", "hello", b"\x00" + hello)
    header = b"\x00\x00" + struct.pack("<qIIiI", 0, 1, 0, -1, 0) + b"\x00\x00\x00"
    open_body = (struct.pack("<I", 0) + ua_string(b"http://opcfoundation.org/UA/SecurityPolicy#None") +
                 struct.pack("<ii", -1, -1) + struct.pack("<II", 1, 1) + b"\x01\x00\xbe\x01" + header +
                 struct.pack("<IIIiI", 0, 0, 1, -1, 600000))
    write("opcua_messages", "open", b"\x01" + b"OPNF" + struct.pack("<I", 8 + len(open_body)) + open_body)
    # Read of Server_ServerStatus_State (i=2259) value, timestamps both.
    read = struct.pack("<dIi", 0.0, 2, 1) + b"\x01\x00\xd3\x08" + struct.pack("<Ii", 13, -1) + b"\x00\x00" + \
        struct.pack("<i", -1) + struct.pack("<i", 0)
    write("opcua_messages", "read", b"\x02" + struct.pack("<H", 631) + read)
    # Browse of Objects (i=85), every reference and result field.
    browse = (b"\x00\x00" + struct.pack("<qII", 0, 0, 0) + struct.pack("<i", 1) + b"\x00\x55" +
              struct.pack("<I", 2) + b"\x00\x21" + b"\x01" + struct.pack("<II", 0, 63))
    write("opcua_messages", "browse", b"\x02" + struct.pack("<H", 527) + browse)
    # TranslateBrowsePathsToNodeIds from Objects to 1:Object.
    translate = (struct.pack("<i", 1) + b"\x00\x55" + struct.pack("<i", 1) + b"\x00\x21\x00\x01" +
                 struct.pack("<H", 1) + ua_string(b"Object"))
    write("opcua_messages", "translate", b"\x02" + struct.pack("<H", 554) + translate)
    # A write of a Double, which is refused.
    write_body = (struct.pack("<i", 1) + b"\x00\x55" + struct.pack("<Ii", 13, -1) + b"\x01\x0b" +
                  struct.pack("<d", 2.5))
    write("opcua_messages", "write", b"\x02" + struct.pack("<H", 673) + write_body)


def main():
    recordings_5_1()
    recordings_4_0()
    recordings_bundle()
    position_blocks()
    gnss_packets()
    ubx_messages()
    sensor_payloads()
    pngs()
    jpegs()
    zips()
    tar_gz_archives()
    h264()
    flash_images()
    host_contexts()
    camera_lens_lists()
    status_documents()
    usb_sensor_packets()
    usb_audio_packets()
    usb_video_frames()
    net_array_datagrams()
    net_sensor_datagrams()
    net_array_video_packets()
    net_array_info_sector()
    time_sync_packets()
    opcua_messages()


if __name__ == "__main__":
    main()
