#!/usr/bin/python3
"""Makes software update signing keys and signs software update archives, with openssl.

A unit takes an update archive (".zqupdatez") only when its entry "update.sig" is a signature by
one of the public keys in the unit's trusted keys' file ("SoftwareUpdateKeys.pem" in
$XDG_DATA_HOME/Brellix/Resources, or the file given to zq-api-host --update-keys). The signature
covers the bytes of "update.json" and of the payload "echoloom-update.tgz" (the first entries
whose names contain "/update.json" and "/echoloom-update.tgz", as the unit reads them).

Usage:
  update-signing.py make-key FOLDER [--name NAME] [--kind ed25519|p256]
      Writes the private key FOLDER/NAME.key (mode 0600; keep it off the units) and its public
      key FOLDER/NAME.pem, which goes into the trusted keys' file. NAME is "update-signing" and
      the kind Ed25519 unless told otherwise. An existing key is never overwritten.
  update-signing.py sign --key PRIVATE_KEY ARCHIVE
      Adds (or replaces) the entry "update.sig" beside the archive's "update.json".
  update-signing.py fingerprint PUBLIC_KEY
      Prints the key's fingerprint, as "update.sig" names the key that made it.
"""
import argparse
import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import zipfile

FORMAT_LINE = "zq-update-signature 1"


def openssl(*arguments, data=None):
    result = subprocess.run(["openssl", *arguments], input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("update-signing: openssl %s failed: %s" % (arguments[0], result.stderr.decode(errors="replace")))
    return result.stdout


def fingerprint_of_key(key_path, private):
    der = openssl("pkey", *(["-in", key_path] if private else ["-pubin", "-in", key_path]), "-pubout", "-outform",
                  "DER")
    return hashlib.sha256(der).hexdigest()


def make_key(folder, name, kind):
    os.makedirs(folder, exist_ok=True)
    private = os.path.join(folder, name + ".key")
    public = os.path.join(folder, name + ".pem")
    if os.path.exists(private) or os.path.exists(public):
        sys.exit("update-signing: %s or %s exists already" % (private, public))
    if kind == "ed25519":
        pem = openssl("genpkey", "-algorithm", "ed25519")
    else:
        pem = openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")
    descriptor = os.open(private, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "wb") as out:
        out.write(pem)
    with open(public, "wb") as out:
        out.write(openssl("pkey", "-in", private, "-pubout"))
    print(public)


def first_entry(names, part):
    for name in names:
        if part in name:
            return name
    return None


def sign(key_path, archive_path):
    with zipfile.ZipFile(archive_path) as archive:
        names = archive.namelist()
        description_name = first_entry(names, "/update.json")
        payload_name = first_entry(names, "/echoloom-update.tgz")
        if description_name is None or payload_name is None:
            sys.exit("update-signing: %s has no \"/update.json\" or no \"/echoloom-update.tgz\"" % archive_path)
        description = hashlib.sha256(archive.read(description_name)).hexdigest()
        payload = hashlib.sha256()
        with archive.open(payload_name) as source:
            for block in iter(lambda: source.read(1 << 20), b""):
                payload.update(block)
    message = "%s\nupdate.json sha256 %s\necholoom-update.tgz sha256 %s\n" % (FORMAT_LINE, description,
                                                                              payload.hexdigest())
    kind = openssl("pkey", "-in", key_path, "-noout", "-text").decode(errors="replace")
    digest = [] if kind.startswith("ED25519") else ["-digest", "sha256"]
    with tempfile.NamedTemporaryFile() as message_file:
        message_file.write(message.encode())
        message_file.flush()
        signature = openssl("pkeyutl", "-sign", "-rawin", *digest, "-inkey", key_path, "-in", message_file.name)
    text = "%s\nkey %s\nsignature %s\n" % (FORMAT_LINE, fingerprint_of_key(key_path, True),
                                          base64.b64encode(signature).decode())
    signature_name = description_name[:-len("update.json")] + "update.sig"
    # An archive cannot drop an entry in place: it is written again without the old signature.
    folder = os.path.dirname(os.path.abspath(archive_path))
    with tempfile.NamedTemporaryFile(dir=folder, delete=False) as fresh:
        fresh_path = fresh.name
    try:
        with zipfile.ZipFile(archive_path) as source, zipfile.ZipFile(fresh_path, "w") as target:
            for info in source.infolist():
                if "/update.sig" not in info.filename:
                    with source.open(info) as data, target.open(info, "w") as out:
                        for block in iter(lambda: data.read(1 << 20), b""):
                            out.write(block)
            target.writestr(zipfile.ZipInfo(signature_name, date_time=(2024, 1, 1, 0, 0, 0)), text,
                            compress_type=zipfile.ZIP_DEFLATED)
        os.chmod(fresh_path, os.stat(archive_path).st_mode & 0o777)
        os.replace(fresh_path, archive_path)
    except BaseException:
        os.unlink(fresh_path)
        raise


def main():
    parser = argparse.ArgumentParser(description="Software update signing keys and signatures.")
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("make-key")
    make.add_argument("folder")
    make.add_argument("--name", default="update-signing")
    make.add_argument("--kind", choices=["ed25519", "p256"], default="ed25519")
    signing = commands.add_parser("sign")
    signing.add_argument("--key", required=True)
    signing.add_argument("archive")
    fingerprint = commands.add_parser("fingerprint")
    fingerprint.add_argument("public_key")
    arguments = parser.parse_args()
    if arguments.command == "make-key":
        make_key(arguments.folder, arguments.name, arguments.kind)
    elif arguments.command == "sign":
        sign(arguments.key, arguments.archive)
    else:
        print(fingerprint_of_key(arguments.public_key, False))


if __name__ == "__main__":
    main()
