"""Writes the payload of a test update ("echoloom-update.tgz") that no unit may unpack, or one
with its members in an unusual form.

Usage: make-payload.py KIND SERVICE_SCRIPT OUTPUT
Every payload holds echoloom-update/software-update.py (a copy of SERVICE_SCRIPT),
echoloom-update/behaviour ("listen") and the marker echoloom-update/payload-KIND, and then, by KIND:
  symlink   echoloom-update/link, a symbolic link to /etc/passwd
  hardlink  echoloom-update/hard, a hard link to the service script
  device    echoloom-update/null, the character device 1,3
  fifo      echoloom-update/pipe, a FIFO
  absolute  /echoloom-update/absolute, a file under an absolute path
  dotdot    echoloom-update/../escaped, a file that climbs out
  outside   other/file, a file beside the payload's folder
  bomb      echoloom-update/zeros, 600 MB of zeros in about 600 KB (gzip members of 1 MiB of
            zeros one after another, which gzip reads as one stream)
  many      twenty more empty files
  pax       the files' names in pax headers, one of them 150 characters long (POSIX form)
  noservice only the marker and the behaviour (no software-update.py)
  truncated the first half of a valid payload
"""
import gzip
import io
import sys
import tarfile

BOMB_BYTES = 600 * 1024 * 1024
PIECE = 1024 * 1024


def file_info(name, size, mode=0o644):
    info = tarfile.TarInfo(name)
    info.size = size
    info.mode = mode
    info.mtime = 1700000000
    return info


def write_tar(members, output, form=tarfile.GNU_FORMAT):
    """members: (TarInfo, bytes or None) pairs."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=form) as archive:
        for info, data in members:
            archive.addfile(info, io.BytesIO(data) if data is not None else None)
    with open(output, "wb") as out:
        out.write(gzip.compress(buffer.getvalue(), mtime=0))


def main():
    kind, service_path, output = sys.argv[1:4]
    with open(service_path, "rb") as source:
        service = source.read()
    behaviour = b"listen\n"
    marker = ("payload of the kind %s\n" % kind).encode()
    members = []
    if kind != "noservice":
        members.append((file_info("echoloom-update/software-update.py", len(service), 0o755), service))
    members.append((file_info("echoloom-update/behaviour", len(behaviour)), behaviour))
    members.append((file_info("echoloom-update/payload-" + kind, len(marker)), marker))

    if kind == "bomb":
        # A tar stream cut after the header of the large member, then its data and the end blocks
        # as gzip members of their own.
        head = io.BytesIO()
        for info, data in members:
            head.write(info.tobuf(tarfile.GNU_FORMAT, "utf-8", "surrogateescape"))
            head.write(data)
            head.write(b"\0" * ((512 - len(data) % 512) % 512))
        head.write(file_info("echoloom-update/zeros", BOMB_BYTES).tobuf(tarfile.GNU_FORMAT, "utf-8",
                                                                         "surrogateescape"))
        piece = gzip.compress(b"\0" * PIECE, compresslevel=9, mtime=0)
        with open(output, "wb") as out:
            out.write(gzip.compress(head.getvalue(), mtime=0))
            for _ in range(BOMB_BYTES // PIECE):
                out.write(piece)
            out.write(gzip.compress(b"\0" * 1024, mtime=0))
        return

    form = tarfile.GNU_FORMAT
    if kind == "symlink":
        info = tarfile.TarInfo("echoloom-update/link")
        info.type = tarfile.SYMTYPE
        info.linkname = "/etc/passwd"
        members.append((info, None))
    elif kind == "hardlink":
        info = tarfile.TarInfo("echoloom-update/hard")
        info.type = tarfile.LNKTYPE
        info.linkname = "echoloom-update/software-update.py"
        members.append((info, None))
    elif kind == "device":
        info = tarfile.TarInfo("echoloom-update/null")
        info.type = tarfile.CHRTYPE
        info.devmajor, info.devminor = 1, 3
        members.append((info, None))
    elif kind == "fifo":
        info = tarfile.TarInfo("echoloom-update/pipe")
        info.type = tarfile.FIFOTYPE
        members.append((info, None))
    elif kind == "absolute":
        members.append((file_info("/echoloom-update/absolute", 2), b"x\n"))
    elif kind == "dotdot":
        members.append((file_info("echoloom-update/../escaped", 2), b"x\n"))
    elif kind == "outside":
        members.append((file_info("other/file", 2), b"x\n"))
    elif kind == "many":
        for number in range(20):
            members.append((file_info("echoloom-update/many/%02d" % number, 0), b""))
    elif kind == "pax":
        form = tarfile.PAX_FORMAT
        members.append((file_info("echoloom-update/" + "n" * 150, 2), b"x\n"))
    elif kind not in ("noservice", "truncated"):
        sys.exit("make-payload.py: unknown kind " + kind)
    write_tar(members, output, form)
    if kind == "truncated":
        with open(output, "rb") as source:
            data = source.read()
        with open(output, "wb") as out:
            out.write(data[:len(data) // 2])


if __name__ == "__main__":
    main()
