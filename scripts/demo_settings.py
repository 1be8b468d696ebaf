#!/usr/bin/env python3
"""Points the demo station's four cameras at the simulated sites.

Changes only the values of the settings files the station wrote (labels stay as written):
line number -> new value, in the files' CP932 record syntax.
"""
import sys

root, ftp_port, http_port = sys.argv[1], sys.argv[2], sys.argv[3]


def scrambled(password):
    # The files hold the FTP password rotated 18 places down within printable ASCII.
    return "".join(chr(ord(c) - 18 + (95 if ord(c) - 18 < 32 else 0)) if 32 <= ord(c) <= 126 else c
                   for c in password)


def set_values(path, values):
    with open(path, "rb") as f:
        lines = f.read().decode("cp932").split("\r\n")
    for number, value in values.items():
        label = lines[number - 1].split('",', 1)[0]
        text = str(value) if isinstance(value, int) else '"%s"' % value
        lines[number - 1] = label + '",' + text
    with open(path, "wb") as f:
        f.write("\r\n".join(lines).encode("cp932"))


LAN, INTERNET = 0, 1
cameras = {
    1: {"it": LAN},
    2: {"it": LAN},
    3: {"it": INTERNET, "user": "cam3user", "password": "p:a@ss3"},
    4: {"it": INTERNET, "user": "cam4user", "password": "pass-x9"},
}

for n, cam in cameras.items():
    values = {2: "live%d.jpg" % n, 3: "point.txt", 6: 1000, 7: 5, 8: cam["it"], 9: 1,
              15: "cam%d" % n, 19: "cam%d" % n,
              16: "127.0.0.1:%s" % ftp_port, 21: "http://127.0.0.1:%s/" % http_port}
    if cam["it"] == INTERNET:
        values[17] = cam["user"]
        values[18] = scrambled(cam["password"])
    set_values("%s/c/zel/vantix3/cam%d/set.txt" % (root, n), values)
