"""Fetches the certificate that zq-api-host serves with --require-secure on.

Usage: tls_session.py HOST_PROGRAM CA_FILE
Meant to run under `unshare -rn`: starts the host without the simulator and connects with
`openssl s_client` to 127.0.0.1:8888 as "localhost", trusting the authorities in CA_FILE; prints
its output after the line "S_CLIENT <exit code>". Ends with the host's "HOST_EXIT <code>".
"""
import subprocess
import sys

from hosted import hosted


def main():
    program, authorities = sys.argv[1:3]
    with hosted(program) as serving:
        if serving:
            client = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:8888", "-servername", "localhost",
                                     "-verify_hostname", "localhost", "-CAfile", authorities],
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            print("S_CLIENT %d" % client.returncode, flush=True)
            print(client.stdout + client.stderr, flush=True)


if __name__ == "__main__":
    main()
