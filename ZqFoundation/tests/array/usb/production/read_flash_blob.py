#!/usr/bin/python3
"""Reads a task configuration, register map or node map as a USB array keeps it in flash
(little-endian, packed) and prints its fields one record a line.

Usage: read_flash_blob.py task|registers|nodes FILE
Exits 1 when the blob's length disagrees with its counts.
"""
import struct
import sys


def fail(message):
    print(message)
    sys.exit(1)


def read_task_config(blob):
    version, references, tasks, boots = struct.unpack_from("<4H", blob, 0)
    print(f"header version={version} references={references} tasks={tasks} boot={boots}")
    offset = 8
    inline = []
    for _ in range(references):
        ident, reserved, location, size, address = struct.unpack_from("<HBBII", blob, offset)
        print(f"reference id={ident} reserved={reserved} location={location} size={size} address={address}")
        if location == 3:
            inline.append((address, size))
        offset += 12
    for _ in range(tasks):
        ident, operation, source, part = struct.unpack_from("<4H", blob, offset)
        print(f"task id={ident} operation=0x{operation:04x} source={source} part={part}")
        offset += 8
    for _ in range(boots):
        ident, task, node = struct.unpack_from("<3H", blob, offset)
        print(f"boot id={ident} task={task} node={node}")
        offset += 6
    for address, size in inline:
        if address != offset:
            fail(f"inline block at {address}, expected at {offset}")
        block_version, data_type, count = struct.unpack_from("<BBH", blob, address)
        if size != 4 + 5 * count:
            fail(f"inline block of {count} items has size {size}")
        print(f"block version={block_version} type={data_type} items={count}")
        for item in range(count):
            at = address + 4 + 5 * item
            if data_type == 1:
                register, delay, data = struct.unpack_from("<HHB", blob, at)
                print(f"  write address={register} delay={delay} data={data}")
            else:
                reserved, register, data, size_, channel = struct.unpack_from("<5B", blob, at)
                print(f"  sensor reserved={reserved} address={register} data={data} size={size_} channel={channel}")
        offset += size
    if offset != len(blob):
        fail(f"blob has {len(blob)} bytes, records end at {offset}")


def read_register_map(blob):
    header_size, version, major, minor, count, table = struct.unpack_from("<5HI", blob, 0)
    reserved = blob[14:72]
    print(f"header size={header_size} version=0x{version:04x} major={major} minor={minor} "
          f"entries={count} table={table} reserved_zero={reserved == bytes(58)}")
    for index in range(count):
        ident, address, size = struct.unpack_from("<HIH", blob, table + 8 * index)
        print(f"register id={ident} address={address} size={size}")
    if len(blob) != 72 + 8 * count:
        fail(f"register map has {len(blob)} bytes for {count} entries")


def read_node_map(blob):
    version, count = struct.unpack_from("<2H", blob, 0)
    print(f"header version={version} nodes={count}")
    for index in range(count):
        part, instance, interface, bus, device, reserved = struct.unpack_from("<2H4B", blob, 4 + 8 * index)
        print(f"node part={part} instance={instance} interface={interface} bus={bus} device={device} "
              f"reserved={reserved}")
    if len(blob) != 4 + 8 * count:
        fail(f"node map has {len(blob)} bytes for {count} nodes")


def main():
    kind, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as stream:
        blob = stream.read()
    {"task": read_task_config, "registers": read_register_map, "nodes": read_node_map}[kind](blob)


if __name__ == "__main__":
    main()
