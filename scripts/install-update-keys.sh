#!/usr/bin/env bash
# Installs the trusted keys' file of software updates, "SoftwareUpdateKeys.pem" in the user's
# resources ($XDG_DATA_HOME/Brellix/Resources), when there is none: the public key of this
# machine's own development signing key, made first when missing (Ed25519, by
# scripts/update-signing.py into $XDG_CONFIG_HOME/Brellix/UpdateSigning, private key mode 0600).
# Updates signed with it (`scripts/update-signing.py sign --key <that folder>/update-signing.key
# <archive>`) are then taken by `./run --unit-simulation` and by zq-api-host as a unit on this
# machine. A keys' file that is there already, a real deployment's, is left as it is.
# Usage: scripts/install-update-keys.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
resources="${XDG_DATA_HOME:-$HOME/.local/share}/Brellix/Resources"
signing="${XDG_CONFIG_HOME:-$HOME/.config}/Brellix/UpdateSigning"
if [[ -s "$resources/SoftwareUpdateKeys.pem" ]]; then
  exit 0
fi
if [[ ! -s "$signing/update-signing.pem" ]]; then
  mkdir -p "$signing"
  chmod 0700 "$signing"
  /usr/bin/python3 "$root/scripts/update-signing.py" make-key "$signing" >/dev/null
fi
echo "install-update-keys: trusting this machine's update signing key ($signing/update-signing.pem)"
mkdir -p "$resources"
cp "$signing/update-signing.pem" "$resources/SoftwareUpdateKeys.pem.tmp"
mv "$resources/SoftwareUpdateKeys.pem.tmp" "$resources/SoftwareUpdateKeys.pem"
