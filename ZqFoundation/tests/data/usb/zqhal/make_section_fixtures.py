#!/usr/bin/python3
"""Writes the EEPROM sections of the handheld unit's cards as byte fixtures, built from the
section tables (factory defaults, and sections after the record operations), with their
checksums computed by zlib.crc32. Usage: make_section_fixtures.py <output folder>

Files (<name>.bin): primary_master, config_3074, config_3075, firmware, hardware, upgrade_log,
error_log, primary_production, version, secondary_master, amc, empty_graphics, bmc_master,
bmc_production, production_<card id> for the display, mic front and IO cards, and after changes:
primary_master_released (stamp set), firmware_records (version 5.3.18, minimum 1.2, release),
io_production_2_1 (board version 2.1), primary_production_data (a data size of 100).
"""

import os
import struct
import sys
import zlib

MAGIC = 0xFF636D61


def header(size):
    section = bytearray(size)
    struct.pack_into("<IB", section, 0, MAGIC, 1)
    return section


def seal(section):
    struct.pack_into("<I", section, 6, 0)
    struct.pack_into("<I", section, 6, zlib.crc32(bytes(section)) & 0xFFFFFFFF)
    return section


def primary_master(stamp=0):
    section = header(24)
    struct.pack_into("<H6H", section, 10, stamp, 0x0400, 0x1000, 0x2000, 0x3000, 0x4000, 0xFC00)
    return seal(section)


def config(product_id):
    section = header(1024)
    struct.pack_into("<HIHB", section, 8, product_id, 0, 4, 20)
    return section


def firmware(major=0, minor=0, build=0, minimum_major=0, minimum_minor=0, properties=0):
    section = header(1024)
    struct.pack_into("<BBHBBBB", section, 6, major, minor, build, minimum_major, minimum_minor, 0, properties)
    return section


def small_section():
    section = header(64)
    struct.pack_into("<H", section, 6, 0x1000)
    return section


def error_log(address=0x4000):
    section = header(64)
    struct.pack_into("<7H", section, 6, 2, 0x1000, address + 0x0100, 0, 0x1000, address + 0x1200, 0)
    return section


def production(card_id, data_address, major=0, minor=0, size=0):
    section = header(32)
    struct.pack_into("<IBBHH", section, 6, card_id, major, minor, data_address, size)
    return section


def secondary_master():
    section = header(14)
    struct.pack_into("<HH", section, 10, 0x0400, 0xFC00)
    return seal(section)


def amc(address=0x0400):
    section = header(32)
    section[5] = 1
    struct.pack_into("<H", section, 6, address + 32)
    return section


def bmc_master():
    section = header(10)
    struct.pack_into("<HH", section, 6, 0x0400, 0xFC00)
    return section


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    fixtures = {
        "primary_master": primary_master(),
        "config_3074": config(3074),
        "config_3075": config(3075),
        "firmware": firmware(),
        "hardware": small_section(),
        "upgrade_log": small_section(),
        "error_log": error_log(),
        "primary_production": production(2510054, 0xFC20),
        "version": header(128),
        "secondary_master": secondary_master(),
        "amc": amc(),
        "empty_graphics": header(16),
        "bmc_master": bmc_master(),
        "bmc_production": production(2510064, 0xFC20),
        "production_2510063": production(2510063, 0x0020),
        "production_2510066": production(2510066, 0x0020),
        "production_2510068": production(2510068, 0x0020),
        "primary_master_released": primary_master(0x0D60),
        "firmware_records": firmware(5, 3, 18, 1, 2, 1),
        "io_production_2_1": production(2510068, 0x0020, 2, 1),
        "primary_production_data": production(2510054, 0xFC20, size=100),
    }
    with open(os.path.join(folder, "crcs.txt"), "w") as crcs:
        for name, section in fixtures.items():
            with open(os.path.join(folder, name + ".bin"), "wb") as file:
                file.write(bytes(section))
            crcs.write("%s %08x\n" % (name, zlib.crc32(bytes(section)) & 0xFFFFFFFF))


if __name__ == "__main__":
    main()
