#!/usr/bin/env bash
# Runs the station on four simulated camera sites: cameras 1 and 2 on the LAN (folders under
# the station root's unc/ tree), cameras 3 and 4 on the Internet (FTP and web on loopback).
# With a display the station's window opens; without one it runs offscreen, saves
# screenshots in demo/ and prints what it polled and archived.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" fonts-ipafont-gothic
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vantix3 vantix3_snapshot >/dev/null

DEMO="$PWD/demo"
ROOT="$DEMO/root"
SITES="$DEMO/sites"
SECONDS_OFFSCREEN="${DEMO_SECONDS:-20}"
rm -rf "$DEMO"
mkdir -p "$ROOT" "$SITES"

cat >"$DEMO/sites.json" <<JSON
{"ftp_root": "$SITES", "interval": 1.0, "cameras": [
 {"no": 1, "kind": "lan", "dir": "$ROOT/unc/cam1/live3", "image": "live1.jpg",
  "marker_dir": "$ROOT/c/zel/vantex3/cam1", "command_dir": "$ROOT/unc/zel1/live3", "place": "正門前"},
 {"no": 2, "kind": "lan", "dir": "$ROOT/unc/cam2/live3", "image": "live2.jpg",
  "marker_dir": "$ROOT/c/zel/vantex3/cam2", "command_dir": "$ROOT/unc/zel2/live3", "place": "搬入口"},
 {"no": 3, "kind": "inet", "folder": "cam3", "user": "cam3user", "password": "p:a@ss3",
  "image": "live3.jpg", "place": "裏口, 東側"},
 {"no": 4, "kind": "inet", "folder": "cam4", "user": "cam4user", "password": "pass-x9",
  "image": "live4.jpg", "model": "EVI-D30", "address": 1, "place": "屋上 (旋回カメラ)"}]}
JSON
# The site simulator runs as a coprocess: its first output line gives the ports; it stops
# when its input closes.
coproc SIM { exec /usr/bin/python3 tools/sitesim/sitesim.py --config "$DEMO/sites.json"; }
SIM_IN=${SIM[1]}
stop_sim() { eval "exec $SIM_IN>&-" 2>/dev/null || true; wait 2>/dev/null || true; }
trap stop_sim EXIT
read -r READY <&"${SIM[0]}"
FTP_PORT=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ftp_port"])' "$READY")
HTTP_PORT=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["http_port"])' "$READY")
echo "Site simulator: FTP on 127.0.0.1:$FTP_PORT, web on 127.0.0.1:$HTTP_PORT"

# A new station writes its settings files with example values; the demo then fills in the
# simulated sites, value by value, leaving the station's own labels as they are.
build/vantix3_snapshot --root "$ROOT" --seconds 0 --out "$DEMO" >/dev/null
python3 scripts/demo_settings.py "$ROOT" "$FTP_PORT" "$HTTP_PORT"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting the station on camera 1 (choose マルチ画面 for all four; close to end)."
    echo "Camera 4 is a pan/tilt/zoom camera: select Camera4, press カメラコントロ－ル and move"
    echo "the bars; the main window shows where it points after each command. 画像履歴 opens"
    echo "the archive of the camera in view."
    build/vantix3 --root "$ROOT" --run
else
    echo "No display: the main window polls camera 1 for $SECONDS_OFFSCREEN s ..."
    build/vantix3_snapshot --root "$ROOT" --run --seconds "$SECONDS_OFFSCREEN" --out "$DEMO"
    echo "... then the multi-camera view polls all four cameras for $SECONDS_OFFSCREEN s."
    build/vantix3_snapshot --root "$ROOT" --multi --seconds "$SECONDS_OFFSCREEN" --out "$DEMO"
    echo "... then the camera control window drives camera 4 (pan, tilt, zoom, status)."
    build/vantix3_snapshot --root "$ROOT" --run --control 4 --seconds 90 --out "$DEMO/control"
    mv "$DEMO/control/Form3.png" "$DEMO/Form3.png"
    mv "$DEMO/control/frmMain.png" "$DEMO/frmMain-control.png"
    rmdir "$DEMO/control"
    echo "... then the archive review window opens on camera 1's archive and exports its day."
    build/vantix3_snapshot --root "$ROOT" --review 1 --clip "$DEMO/archive.mp4" --seconds 120 \
        --out "$DEMO/review"
    mv "$DEMO/review/ArchiveReview.png" "$DEMO/archive.png"
    rm -rf "$DEMO/review"
    echo "Screenshots (frmMain.png, Multi.png, Form3.png, frmMain-control.png, archive.png), the"
    echo "clip archive.mp4 and the station root are in $DEMO."
fi
