# SPDX-License-Identifier: GPL-3.0-or-later
"""Independent Fernet (python3-cryptography) for the interoperability test.

fernet_oracle.py encrypt KEY HEX_PLAIN  -> prints a token
fernet_oracle.py decrypt KEY TOKEN      -> prints the plain bytes as hex
"""
import sys

from cryptography.fernet import Fernet

mode, key, arg = sys.argv[1:4]
f = Fernet(key.encode("ascii"))
if mode == "encrypt":
    print(f.encrypt(bytes.fromhex(arg)).decode("ascii"))
else:
    print(f.decrypt(arg.encode("ascii")).hex())
