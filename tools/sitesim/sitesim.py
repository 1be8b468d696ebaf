#!/usr/bin/python3
"""Camera-site simulator for the VANTIX station.

One process stands in for one or more camera sites on loopback:

* the site server: a fresh JPEG picture and a shooting-information file
  (point.txt) per camera at a fixed interval, an FTP server and a web server
  over the shared FTP root, and the abnormality marker IjyouFile.txt on demand;
* the live program: it watches each camera's command folder for command.txt,
  executes the command on a simulated pan/tilt/zoom camera and writes the
  answer file caminfo.txt; command.txt stays as the operator lock.

The station's tests and the demo drive it through a line protocol on stdin
(see README.md).  Everything listens on 127.0.0.1 only, and the process ends
by itself when stdin closes, so a crashed test never leaves it behind.
"""

import argparse
import io
import json
import logging
import os
import re
import select
import socket
import sys
import tempfile
import threading
import time
import urllib.parse
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from PIL import Image, ImageDraw, ImageFont
from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

HOST = "127.0.0.1"
ENCODING = "cp932"          # the station's record files are Shift-JIS (CP932)
CRLF = b"\r\n"
MARKER_NAME = "IjyouFile.txt"
COMMAND_NAME = "command.txt"
ANSWER_NAME = "caminfo.txt"

LIVE_POLL_S = 0.15          # how often the live program looks for command.txt
STALL_LIMIT_S = 300.0       # a stalled HTTP answer gives up after this long
ENDLESS_LIMIT = 2 * 1024 ** 3
ENDLESS_CHUNK = 64 * 1024
DRIP_CHUNK = 1024           # "http drip": 1 KiB every 0.1 s, endlessly
DRIP_PAUSE_S = 0.1
HTTP_MODES = ("normal", "404", "stall", "endless", "drip", "redirect-same",
              "redirect-host", "redirect-port")
CAMERA_OPS = ("marker", "frame", "pause", "resume", "remove", "point",
              "image", "live", "answer", "hold", "release", "state")
# How the live program answers: as it should, or one of the faults a station
# must survive (error flag 1, no answer, late, another model or address, the
# time of an older command, a position outside the camera's ranges).
ANSWER_MODES = ("normal", "error", "silent", "late", "othermodel",
                "otheraddress", "oldtime", "outofrange")
TIME_FORMS = ("%Y/%m/%d %H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S")
QUIT_GRACE_S = 0.8          # server threads get this long to close on quit

# Record values the station and the live program agree on.
NO_COMMAND = ("No Command", "現在コマンド送信されておりません")
LIVE_STOP = ("Live Stop", "ライブプログラム停止中")
MODELS = ("Sony EVI-D30", "Sony EVI-G20")

# Answer file labels (first field; the station reads only the second).
ANSWER_LABELS = (
    "ユーザー識別ＩＤ",
    "指令時間",
    "カメラ機種",
    "カメラアドレス1-7",
    "エラーフラグ(1=エラー/0=正常)",
    "Tele/Wide方向への移動カウンタ（0～＋10）",
    "Down/Up方向への移動カウンタ（-10～＋10）",
    "Left/Right方向への移動カウンタ（-10～＋10）",
    "AEの有効/無効判定フラグ（1=有効/0＝無効）",
    "電源のON/OFF状態(1=ON/0=OFF)",
)

# Distinct background per camera so a mixed-up picture is obvious on screen.
PALETTE = [
    (40, 90, 160), (160, 60, 40), (40, 130, 70), (130, 90, 30),
    (110, 50, 140), (30, 120, 130), (150, 40, 100), (90, 110, 40),
]

log = logging.getLogger("sitesim")


class ConfigError(Exception):
    pass


# --------------------------------------------------------------------------
# Record files (CP932, CR LF, quoted text, bare integers)

def record_line(*fields):
    """One record line: str fields quoted, int fields bare, CR LF end."""
    parts = []
    for f in fields:
        if isinstance(f, bool) or not isinstance(f, (int, str)):
            raise TypeError("record field must be str or int")
        if isinstance(f, int):
            parts.append(str(f))
        else:
            if '"' in f:
                raise ValueError("a record text cannot hold a double quote")
            parts.append('"' + f + '"')
    return ",".join(parts).encode(ENCODING) + CRLF


def record_value_first(value, label):
    """A command-file line: the value first, its label second."""
    v = str(value) if isinstance(value, int) else '"%s"' % value
    return (v + ',"' + label + '"').encode(ENCODING) + CRLF


def older_time(stamp):
    """The time of a command sent an hour before the one received (a site
    that answers an older command)."""
    for form in TIME_FORMS:
        try:
            t = time.strptime(stamp.strip(), form)
        except ValueError:
            continue
        return time.strftime(form, time.localtime(time.mktime(t) - 3600))
    return "2000/01/01 00:00:00"


def parse_fields(line):
    """Split one record line the way the station reads it: a quoted field
    runs to its closing quote (commas inside stay), an unquoted one to the
    next comma with surrounding blanks dropped."""
    fields = []
    i, n = 0, len(line)
    while True:
        while i < n and line[i] in " \t":
            i += 1
        if i < n and line[i] == '"':
            j = line.find('"', i + 1)
            if j < 0:
                fields.append(line[i + 1:])
                return fields
            fields.append(line[i + 1:j])
            k = line.find(",", j + 1)
            if k < 0:
                return fields
            i = k + 1
        else:
            k = line.find(",", i)
            if k < 0:
                fields.append(line[i:].strip())
                return fields
            fields.append(line[i:k].strip())
            i = k + 1


def split_lines(data):
    """Decoded lines of a record file and whether its last line is ended."""
    text = data.decode(ENCODING, errors="replace")
    ended = text.endswith("\n")
    lines = text.split("\n")
    if ended:
        lines.pop()
    return [ln[:-1] if ln.endswith("\r") else ln for ln in lines], ended


def to_int(text):
    try:
        return int(text.strip())
    except (ValueError, AttributeError):
        return None


def write_atomic(path, data):
    """Write via a temporary file in the same folder and rename, so a reader
    (file copy, FTP RETR, web GET) sees either the old or the new file.  The
    temporary name never contains a site file name: the station looks for the
    marker as a substring of the folder listing."""
    folder = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix=".sitesim-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def remove_file(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


# --------------------------------------------------------------------------
# Pictures

def _load_fonts():
    big = small = None
    for name in ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                 "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                 "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf"):
        try:
            big = ImageFont.truetype(name, 56)
            small = ImageFont.truetype(name, 26)
            break
        except OSError:
            continue
    if big is None:
        big = small = ImageFont.load_default()
    return big, small


_FONTS = None
_FONTS_LOCK = threading.Lock()


def fonts():
    global _FONTS
    with _FONTS_LOCK:
        if _FONTS is None:
            _FONTS = _load_fonts()
        return _FONTS


def draw_frame(no, counter, stamp, state):
    """A 640x480 JPEG that shows the camera number, frame counter, shooting
    time and the simulated camera's position, so a viewer can tell pictures
    apart and see a command take effect."""
    big, small = fonts()
    base = PALETTE[(no - 1) % len(PALETTE)]
    if not state.power:
        bg = (12, 12, 12)
    else:
        # Manual exposure: brightness 0..14 around the neutral 7.
        gain = 1.0 if state.ae else 0.4 + state.bright / 14 * 1.2
        bg = tuple(max(0, min(255, int(c * gain))) for c in base)
    img = Image.new("RGB", (640, 480), bg)
    d = ImageDraw.Draw(img)
    if state.power:
        # A "scene" that moves against pan/tilt and grows with zoom.
        cx = 320 - state.pan * 22
        cy = 260 + state.tilt * 16
        half = int(50 * (1 + state.zoom * 0.25))
        d.rectangle([cx - half, cy - half, cx + half, cy + half],
                    outline=(255, 255, 255), width=4)
        d.line([cx - half, cy, cx + half, cy], fill=(255, 255, 255), width=2)
        d.line([cx, cy - half, cx, cy + half], fill=(255, 255, 255), width=2)
        for x in range(0, 640, 80):
            d.line([x, 0, x, 479], fill=tuple(min(255, c + 30) for c in bg))
    d.rectangle([0, 0, 639, 90], fill=(0, 0, 0))
    d.text((16, 12), "CAM %d" % no, font=big, fill=(255, 255, 255))
    d.text((300, 14), "#%06d" % counter, font=small, fill=(255, 255, 0))
    d.text((300, 50), stamp, font=small, fill=(255, 255, 255))
    if state.power:
        info = "PAN %+d TILT %+d ZOOM %d AE %s BRIGHT %d" % (
            state.pan, state.tilt, state.zoom, "ON" if state.ae else "OFF",
            state.bright)
    else:
        info = "POWER OFF"
    d.rectangle([0, 430, 639, 479], fill=(0, 0, 0))
    d.text((16, 440), info, font=small, fill=(255, 255, 255))
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=85)
    return buf.getvalue()


# --------------------------------------------------------------------------
# One camera: its files, its picture cycle and its live program

class PtzState:
    """The simulated pan/tilt/zoom camera (ranges of the EVI-D30/G20)."""

    def __init__(self):
        self.power = 1
        self.reset()

    def reset(self):
        self.pan = 0      # -10 left .. +10 right
        self.tilt = 0     # -10 down .. +10 up
        self.zoom = 0     # 0 wide .. 10 tele
        self.ae = 1
        self.bright = 7   # 0..14, used only with AE off
        self.pan_speed = 5
        self.tilt_speed = 5


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


class Camera:
    def __init__(self, cfg, ftp_root, default_interval):
        if not isinstance(cfg, dict):
            raise ConfigError("each camera must be a JSON object")
        no = cfg.get("no")
        if not isinstance(no, int) or isinstance(no, bool) or not 1 <= no <= 99:
            raise ConfigError("camera 'no' must be an integer 1-99")
        self.no = no
        self.kind = cfg.get("kind", "lan")
        self.image = self._name(cfg.get("image", "live%d.jpg" % no), "image")
        self.point = self._name(cfg.get("point", "point.txt"), "point")
        self.place = str(cfg.get("place", "カメラ%d設置場所" % no))
        try:
            record_line("撮影場所", self.place)
        except (ValueError, UnicodeEncodeError):
            raise ConfigError("camera %d: place must be CP932 text without "
                              "double quotes" % no)
        interval = cfg.get("interval", default_interval)
        if not isinstance(interval, (int, float)) or isinstance(interval, bool):
            raise ConfigError("camera %d: interval must be a number" % no)
        self.interval = float(interval)

        self.user = self.password = None
        if self.kind == "inet":
            if not ftp_root:
                raise ConfigError("an inet camera needs ftp_root")
            folder = str(cfg.get("folder", "")).strip("/")
            parts = [p for p in folder.split("/") if p]
            if any(p in (".", "..") for p in parts):
                raise ConfigError("camera %d: folder must stay inside "
                                  "ftp_root" % no)
            self.folder = "/".join(parts)
            self.dir = os.path.join(ftp_root, *parts)
            self.marker_dir = self.dir
            self.command_dir = self.dir if cfg.get("live", True) else None
            self.user = cfg.get("user")
            self.password = cfg.get("password", "")
            if not isinstance(self.user, str) or not self.user:
                raise ConfigError("camera %d: inet camera needs 'user'" % no)
            if not isinstance(self.password, str):
                raise ConfigError("camera %d: password must be text" % no)
        elif self.kind == "lan":
            self.folder = None
            self.dir = self._abs(cfg.get("dir"), "dir", required=True)
            self.marker_dir = self._abs(cfg.get("marker_dir"), "marker_dir")
            cmd = self._abs(cfg.get("command_dir"), "command_dir")
            self.command_dir = cmd if cfg.get("live", True) else None
        else:
            raise ConfigError("camera %d: kind must be 'lan' or 'inet'" % no)

        model = str(cfg.get("model", MODELS[0]))
        # Accept the bare model names as well as the station's list texts.
        if "Sony " + model in MODELS:
            model = "Sony " + model
        self.model = model
        address = cfg.get("address", 1)
        if not isinstance(address, int) or isinstance(address, bool):
            raise ConfigError("camera %d: address must be an integer" % no)
        self.address = address

        self.lock = threading.Lock()   # guards files and state of this camera
        self.state = PtzState()
        self.counter = 0
        self.paused = False
        self.next_due = 0.0
        self.live_running = self.command_dir is not None
        self.answer_mode = "normal"    # one of ANSWER_MODES
        self.answer_delay = 0.0        # late: seconds before the answer
        self.late_answer = None        # (due monotonic time, answer bytes)
        journal = cfg.get("journal")
        self.journal = self._abs(journal, "journal") if journal else None
        self.seen_sig = None           # command.txt already handled
        self.pending_sig = None        # command.txt seen once, maybe partial

    def _name(self, value, key):
        if not isinstance(value, str) or not value or "/" in value \
                or value in (".", ".."):
            raise ConfigError("camera %d: %s must be a plain file name"
                              % (self.no, key))
        return value

    def _abs(self, value, key, required=False):
        if value is None or value == "":
            if required:
                raise ConfigError("camera %d: lan camera needs '%s'"
                                  % (self.no, key))
            return None
        if not isinstance(value, str) or not os.path.isabs(value):
            raise ConfigError("camera %d: %s must be an absolute path"
                              % (self.no, key))
        return value

    # -- paths
    @property
    def image_path(self):
        return os.path.join(self.dir, self.image)

    @property
    def point_path(self):
        return os.path.join(self.dir, self.point)

    @property
    def marker_path(self):
        return os.path.join(self.marker_dir, MARKER_NAME) \
            if self.marker_dir else None

    def prepare(self):
        for d in (self.dir, self.marker_dir, self.command_dir):
            if d:
                os.makedirs(d, exist_ok=True)
        if self.command_dir:
            with self.lock:
                self._live_startup()

    # -- site server side
    def publish(self):
        """Write a new picture and its shooting information (caller holds
        the lock)."""
        now = time.time()
        lt = time.localtime(now)
        stamp = time.strftime("%Y/%m/%d %H:%M:%S", lt)
        self.counter += 1
        write_atomic(self.image_path,
                     draw_frame(self.no, self.counter, stamp, self.state))
        write_atomic(self.point_path,
                     record_line("撮影場所", self.place)
                     + record_line("撮影日時", stamp))
        self.next_due = time.monotonic() + self.interval

    def set_marker(self, on):
        if not self.marker_path:
            raise ValueError("camera has no marker folder")
        if on:
            write_atomic(self.marker_path, "サイト異常\r\n".encode(ENCODING))
        else:
            remove_file(self.marker_path)

    # -- live program side
    def _cmd_path(self, name):
        return os.path.join(self.command_dir, name)

    def _command_sig(self):
        try:
            st = os.stat(self._cmd_path(COMMAND_NAME))
        except FileNotFoundError:
            return None
        return (st.st_ino, st.st_size, st.st_mtime_ns)

    def _live_startup(self):
        """A starting live program frees the lock it finds missing or marked
        stopped; a command already waiting is old and is not executed."""
        path = self._cmd_path(COMMAND_NAME)
        first = self._first_value(path)
        if first is None or first == LIVE_STOP[0]:
            write_atomic(path, record_line(*NO_COMMAND))
        self.seen_sig = self._command_sig()
        self.pending_sig = None

    def _first_value(self, path):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            return None
        lines, _ = split_lines(data)
        if not lines:
            return None
        return parse_fields(lines[0])[0]

    def live_stop(self):
        if not self.command_dir:
            raise ValueError("camera has no live program")
        self.live_running = False
        write_atomic(self._cmd_path(COMMAND_NAME), record_line(*LIVE_STOP))

    def live_start(self):
        if not self.command_dir:
            raise ValueError("camera has no live program")
        if not self.live_running:
            self.live_running = True
            self._live_startup()

    def live_poll(self):
        """One look at command.txt (caller holds the lock)."""
        if not self.live_running:
            return
        sig = self._command_sig()
        if sig is None or sig == self.seen_sig:
            self.pending_sig = None
            return
        try:
            with open(self._cmd_path(COMMAND_NAME), "rb") as f:
                data = f.read()
        except OSError:
            return
        if self._command_sig() != sig:
            return              # being written right now; look again later
        lines, ended = split_lines(data)
        # A command is complete when its twelve lines are all ended; a file
        # that stays unchanged for one poll is taken as it is.
        if not (ended and len(lines) >= 12) and sig != self.pending_sig:
            self.pending_sig = sig
            return
        self.seen_sig = sig
        self.pending_sig = None
        if len(lines) < 12:
            return              # release record, "Live Stop" or junk
        values = [parse_fields(ln)[0] for ln in lines[:12]]
        if values[0] in (NO_COMMAND[0], LIVE_STOP[0]):
            return
        answer = self.execute(values)
        self._note(values)
        self.publish()          # the next picture shows the camera as it is now
        if answer is None:
            return
        if self.answer_mode == "late":
            self.late_answer = (time.monotonic() + self.answer_delay, answer)
        else:
            self.late_answer = None
            write_atomic(self._cmd_path(ANSWER_NAME), answer)

    def live_due(self):
        """Writes an answer held back by the late mode once it is due."""
        if self.late_answer and time.monotonic() >= self.late_answer[0]:
            write_atomic(self._cmd_path(ANSWER_NAME), self.late_answer[1])
            self.late_answer = None

    def _note(self, values):
        """One journal line per executed command (code and counters as
        received, then the camera's state), for tests and the demo."""
        if not self.journal:
            return
        st = self.state
        line = "%s,%s,%s,%s,%s | %d,%d,%d,%d,%d,%d\n" % (
            values[2], values[5], values[6], ",".join(values[7:10]),
            ",".join(values[10:12]), st.zoom, st.tilt, st.pan, st.ae,
            st.bright, st.power)
        with open(self.journal, "a", encoding="utf-8") as f:
            f.write(line)

    def hold(self, user_id):
        """Another station's command file (already executed): the site is
        locked by that station."""
        labels = ("ユーザー識別ＩＤ", "指令時間", "遠隔コマンド", "カメラ機種",
                  "カメラアドレス1-7", "Tilt時の移動速度カウンタ（1-14)",
                  "PAN時の移動速度カウンタ(1-14)",
                  "Tele/Wide方向への移動カウンタ（0～＋10）",
                  "Down/Up方向への移動カウンタ（-10～＋10）",
                  "Left/Right方向への移動カウンタ（-10～＋10）",
                  "AEの有効/無効判定フラグ（1=有効/0＝無効）",
                  "電源のON/OFF状態(1=ON/0=OFF)")
        st = self.state
        values = (user_id, time.strftime("%Y/%m/%d %H:%M:%S"), 10, self.model,
                  self.address, str(st.tilt_speed), str(st.pan_speed),
                  st.zoom, st.tilt, st.pan, st.ae, st.power)
        data = b"".join(record_value_first(v, label)
                        for v, label in zip(values, labels))
        self._write_lock_file(data)

    def set_state(self, values):
        """Puts the camera where the operator of the site put it by hand:
        zoom, tilt, pan, AE and power, clamped to the camera's ranges."""
        if None in values:
            raise ValueError("state wants five integers")
        st = self.state
        zoom, tilt, pan, ae, power = values
        st.zoom = clamp(zoom, 0, 10)
        st.tilt = clamp(tilt, -10, 10)
        st.pan = clamp(pan, -10, 10)
        st.ae = 1 if ae else 0
        st.power = 1 if power else 0

    def release(self):
        self._write_lock_file(record_value_first(*NO_COMMAND))

    def _write_lock_file(self, data):
        if not self.command_dir:
            raise ValueError("camera has no live program")
        write_atomic(self._cmd_path(COMMAND_NAME), data)
        self.seen_sig = self._command_sig()     # not a command to execute
        self.pending_sig = None

    def execute(self, v):
        """Run one command (its twelve values) and build the answer file.
        Only the field that the command code names is taken over; the other
        values are the station's view and do not move the camera."""
        st = self.state
        code = to_int(v[2])
        address = to_int(v[4])
        ints = [to_int(x) for x in v[7:12]]
        ok = code is not None and address is not None and None not in ints
        if ok and (v[3] != self.model or address != self.address):
            ok = False          # no such camera on this site's line
        if ok and self.answer_mode == "error":
            ok = False
        if ok and not st.power and code not in (0, 10):
            ok = False          # a camera without power ignores everything
        if ok:
            wide, up, right, ae, power = ints
            if code == 0:
                st.power = 1 if power else 0
            elif code == 2:
                st.pan = st.tilt = 0
            elif code == 3:
                st.zoom = clamp(wide, 0, 10)
            elif code == 4:
                st.pan = clamp(right, -10, 10)
                st.pan_speed = clamp(to_int(v[6]) or st.pan_speed, 1, 14)
            elif code == 5:
                st.tilt = clamp(up, -10, 10)
                st.tilt_speed = clamp(to_int(v[5]) or st.tilt_speed, 1, 14)
            elif code == 6:
                st.ae = 1 if ae else 0
                if st.ae:
                    st.bright = 7
            elif code in (7, 8):
                if not st.ae:   # exposure is the camera's own with AE on
                    st.bright = clamp(st.bright + (1 if code == 7 else -1),
                                      0, 14)
            elif code == 9:
                power = st.power
                st.reset()
                st.power = power
            elif code == 10:
                pass
            else:
                ok = False      # code 1 and unknown codes are not commands
        if self.answer_mode == "silent":
            return None
        stamp, model, address, pan = v[1], self.model, self.address, st.pan
        if self.answer_mode == "oldtime":
            stamp = older_time(stamp)
        elif self.answer_mode == "othermodel":
            model = MODELS[1] if model == MODELS[0] else MODELS[0]
        elif self.answer_mode == "otheraddress":
            address = address % 7 + 1
        elif self.answer_mode == "outofrange":
            pan = 50
        values = (v[0], stamp, model, address, 0 if ok else 1,
                  st.zoom, st.tilt, pan, st.ae, st.power)
        out = b""
        for label, value in zip(ANSWER_LABELS, values):
            if isinstance(value, str):
                # Echo as received; only what a record cannot carry goes.
                value = value.replace('"', "").encode(
                    ENCODING, "replace").decode(ENCODING)
            out += record_line(label, value)
        return out


# --------------------------------------------------------------------------
# FTP server

class Modes:
    """Fault modes switched from the control protocol; read by the server
    threads on every event, so a change applies at once."""
    ftp = "normal"      # normal | silent | stall | refuse-login | cut-upload | refuse-rename
    ftp_delay = 0.0     # seconds before each FTP command is taken up
    ftp_names = "utf8"  # utf8 | cp932: how names travel on the FTP connection
    http = "normal"     # normal | 404 | stall | endless | drip | redirect-*
    other_http_port = 0  # the second web server that redirect-port points at
    stopping = threading.Event()


class SiteAuthorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        if Modes.ftp == "refuse-login":
            raise AuthenticationFailed("Login refused.")
        super().validate_authentication(username, password, handler)


class SiteFS(AbstractedFS):
    """Listings in the name encoding of the moment (pyftpdlib writes UTF-8)."""

    def format_list(self, *args, **kwargs):
        for line in super().format_list(*args, **kwargs):
            yield line.decode("utf8").encode(Modes.ftp_names, "replace")


class SiteFTPHandler(FTPHandler):
    banner = "camera site FTP server ready."
    auth_failed_timeout = 0.05      # answer a bad login at once
    permit_foreign_addresses = False
    abstracted_fs = SiteFS

    # A Japanese Windows server reads and writes names in CP932 ("ftp-names cp932").
    def decode(self, data):
        return data.decode(Modes.ftp_names, self.unicode_errors)

    def push(self, s):
        super(FTPHandler, self).push(s.encode(Modes.ftp_names, "replace"))

    def handle(self):
        self._silent = Modes.ftp == "silent"
        if self._silent:
            self.on_connect()       # accepted, but not a word is said
            return
        super().handle()

    def pre_process_command(self, line, cmd, arg):
        if getattr(self, "_silent", False) or Modes.ftp == "silent":
            return
        if Modes.ftp == "stall" and self.authenticated:
            return                  # logged in, then nothing is answered
        if Modes.ftp_delay > 0 and not getattr(self, "_delayed", False):
            # A slow line: the command is taken up later, other sessions go on meanwhile.
            def later():
                if self._closed:
                    return
                self._delayed = True
                try:
                    self.pre_process_command(line, cmd, arg)
                finally:
                    self._delayed = False
            self.ioloop.call_later(Modes.ftp_delay, later, _errback=self.handle_error)
            return
        if self.authenticated and cmd == "STOR" and Modes.ftp == "cut-upload":
            # The server opens (truncates) the target, then dies before a byte is stored.
            try:
                path = self.fs.ftp2fs(self.fs.ftpnorm(arg))
                open(path, "wb").close()
            except OSError:
                pass
            self.close()
            return
        if self.authenticated and cmd == "RNTO" and Modes.ftp == "refuse-rename":
            self.respond("550 Rename refused.")
            return
        super().pre_process_command(line, cmd, arg)

    def handle_timeout(self):
        if getattr(self, "_silent", False):
            self.close()
            return
        super().handle_timeout()


class FtpThread(threading.Thread):
    def __init__(self, root, port, accounts):
        super().__init__(name="ftp", daemon=True)
        auth = SiteAuthorizer()
        for user, password in accounts.items():
            if user == "anonymous":     # any password, as anonymous FTP goes
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")   # write access is meant
                    auth.add_anonymous(root, perm="elradfmwMT")
            else:
                auth.add_user(user, password, root, perm="elradfmwMT")
        handler = SiteFTPHandler
        handler.authorizer = auth
        handler.masquerade_address = None
        self.server = FTPServer((HOST, port), handler)
        self.server.max_cons = 64
        self.port = self.server.socket.getsockname()[1]
        self.done = threading.Event()

    def run(self):
        try:
            while not Modes.stopping.is_set():
                self.server.serve_forever(timeout=0.1, blocking=False,
                                          handle_exit=False)
                time.sleep(0.005)   # the loop returns at once with no sockets
        finally:
            try:
                self.server.close_all()
            finally:
                self.done.set()


# --------------------------------------------------------------------------
# Web server

class SiteHTTPHandler(BaseHTTPRequestHandler):
    server_version = "CameraSite/1.0"
    root = None

    def log_message(self, fmt, *args):
        log.debug("http %s - %s", self.address_string(), fmt % args)

    def _resolve(self):
        path = urllib.parse.urlsplit(self.path).path
        parts = [urllib.parse.unquote(p) for p in path.split("/")]
        parts = [p for p in parts if p]        # "//file" = file in the root
        if not parts or any(p in (".", "..") or "/" in p or "\0" in p
                            for p in parts):
            return None
        full = os.path.realpath(os.path.join(self.root, *parts))
        root = os.path.realpath(self.root)
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        return full

    def _stall(self):
        """Hold the connection open without a byte of answer until the
        client goes away, the simulator quits, or the bound runs out."""
        end = time.monotonic() + STALL_LIMIT_S
        sock = self.connection
        while time.monotonic() < end and not Modes.stopping.is_set():
            r, _, _ = select.select([sock], [], [], 0.2)
            if r:
                try:
                    if not sock.recv(4096, socket.MSG_PEEK):
                        return
                    sock.recv(4096)
                except OSError:
                    return
        self.close_connection = True

    def _endless(self, head_only):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if head_only:
            return
        chunk = b"\xff\xd8" + b"\0" * (ENDLESS_CHUNK - 2)
        sent = 0
        while sent < ENDLESS_LIMIT and not Modes.stopping.is_set():
            try:
                self.wfile.write(chunk)
            except OSError:
                return
            sent += len(chunk)

    def _drip(self, head_only):
        """200 with a body that never ends, a little at a time: only a time
        bound stops it."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if head_only:
            return
        end = time.monotonic() + STALL_LIMIT_S
        while time.monotonic() < end and not Modes.stopping.is_set():
            try:
                self.wfile.write(b"\0" * DRIP_CHUNK)
                self.wfile.flush()
            except OSError:
                return
            time.sleep(DRIP_PAUSE_S)

    def _redirect(self, mode):
        """302 to the same file on this server (redirect-same), under another
        host name (redirect-host) or on another port (redirect-port). The
        target serves the file, so only a client that refuses the redirect
        fails to get it."""
        port = self.server.server_address[1]
        host = {"redirect-same": "127.0.0.1:%d" % port,
                "redirect-host": "localhost:%d" % port,
                "redirect-port": "127.0.0.1:%d" % Modes.other_http_port}[mode]
        path = urllib.parse.urlsplit(self.path).path
        self.send_response(302)
        self.send_header("Location", "http://%s%s?redirected=1" % (host, path))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _serve(self, head_only):
        mode = Modes.http
        if mode.startswith("redirect-"):
            if "redirected=1" not in urllib.parse.urlsplit(self.path).query:
                return self._redirect(mode)
            mode = "normal"
        if mode == "stall":
            return self._stall()
        if mode == "endless":
            return self._endless(head_only)
        if mode == "drip":
            return self._drip(head_only)
        full = None if mode == "404" else self._resolve()
        data = None
        if full:
            try:
                with open(full, "rb") as f:
                    data = f.read()
            except OSError:
                data = None
        if data is None:
            body = b"404 Not Found\r\n"
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head_only:
                self.wfile.write(body)
            return
        ctype = "image/jpeg" if full.lower().endswith((".jpg", ".jpeg")) \
            else "application/octet-stream"
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if not head_only:
            self.wfile.write(data)

    def do_GET(self):
        self._serve(False)

    def do_HEAD(self):
        self._serve(True)


class HttpThread(threading.Thread):
    def __init__(self, root, port):
        super().__init__(name="http", daemon=True)
        handler = type("Handler", (SiteHTTPHandler,), {"root": root})
        ThreadingHTTPServer.allow_reuse_address = True
        self.server = ThreadingHTTPServer((HOST, port), handler)
        self.server.daemon_threads = True
        self.server.block_on_close = False
        self.port = self.server.server_address[1]

    def run(self):
        self.server.serve_forever(poll_interval=0.1)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# --------------------------------------------------------------------------
# The site as a whole

class Site:
    def __init__(self, cfg):
        if not isinstance(cfg, dict):
            raise ConfigError("config must be a JSON object")
        root = cfg.get("ftp_root")
        if not isinstance(root, str) or not os.path.isabs(root):
            raise ConfigError("ftp_root must be an absolute path")
        self.root = root
        interval = cfg.get("interval", 1.0)
        if not isinstance(interval, (int, float)) or isinstance(interval, bool):
            raise ConfigError("interval must be a number")
        self.ftp_port = self._port(cfg, "ftp_port")
        self.http_port = self._port(cfg, "http_port")
        cams = cfg.get("cameras", [])
        if not isinstance(cams, list):
            raise ConfigError("cameras must be a list")
        self.cameras = {}
        self.accounts = {}
        for c in cams:
            cam = Camera(c, root, float(interval))
            if cam.no in self.cameras:
                raise ConfigError("camera %d appears twice" % cam.no)
            self.cameras[cam.no] = cam
            if cam.user is not None:
                old = self.accounts.setdefault(cam.user, cam.password)
                if old != cam.password:
                    raise ConfigError("FTP user %r has two passwords"
                                      % cam.user)
        self.threads = []
        self.ftp = self.http = self.other_http = None

    @staticmethod
    def _port(cfg, key):
        p = cfg.get(key, 0)
        if not isinstance(p, int) or isinstance(p, bool) or not 0 <= p < 65536:
            raise ConfigError("%s must be a port number" % key)
        return p

    def start(self):
        os.makedirs(self.root, exist_ok=True)
        for cam in self.cameras.values():
            cam.prepare()
            with cam.lock:
                cam.publish()       # files are there before "ready"
        self.ftp = FtpThread(self.root, self.ftp_port, self.accounts)
        self.http = HttpThread(self.root, self.http_port)
        self.ftp.start()
        self.http.start()
        for target, name in ((self._publish_loop, "publish"),
                             (self._live_loop, "live")):
            t = threading.Thread(target=target, name=name, daemon=True)
            t.start()
            self.threads.append(t)

    def _publish_loop(self):
        while not Modes.stopping.wait(0.05):
            now = time.monotonic()
            for cam in self.cameras.values():
                if cam.interval <= 0 or cam.paused or now < cam.next_due:
                    continue
                with cam.lock:
                    if cam.paused:
                        continue
                    try:
                        cam.publish()
                    except Exception as e:  # keep the cycle alive
                        log.warning("camera %d: publish failed: %s", cam.no, e)
                        cam.next_due = now + cam.interval

    def _live_loop(self):
        while not Modes.stopping.wait(LIVE_POLL_S):
            for cam in self.cameras.values():
                if not cam.command_dir:
                    continue
                with cam.lock:
                    try:
                        cam.live_poll()
                        cam.live_due()
                    except Exception as e:  # keep the program alive
                        log.warning("camera %d: live program: %s", cam.no, e)

    def stop(self):
        Modes.stopping.set()
        for server in (self.http, self.other_http):
            if server:
                server.stop()
        if self.ftp:
            self.ftp.done.wait(QUIT_GRACE_S)
        for t in self.threads:
            t.join(QUIT_GRACE_S)

    # -- control protocol
    def camera(self, token):
        no = to_int(token)
        if no is None or no not in self.cameras:
            raise ValueError("no camera %s" % token)
        return self.cameras[no]

    def command(self, line):
        """Run one control line; returns None or raises ValueError/OSError."""
        parts = line.split()
        if not parts:
            raise ValueError("empty command")
        op, args = parts[0], parts[1:]

        def need(n):
            if len(args) < n:
                raise ValueError("%s needs %d argument(s)" % (op, n))

        if op == "ping":
            return
        if op == "ftp":
            need(1)
            if args[0] not in ("normal", "silent", "stall", "refuse-login",
                               "cut-upload", "refuse-rename"):
                raise ValueError("unknown ftp mode " + args[0])
            Modes.ftp = args[0]
            return
        if op == "ftp-delay":
            need(1)
            delay = float(args[0])
            if not 0 <= delay <= 60:
                raise ValueError("ftp-delay is 0 to 60 seconds")
            Modes.ftp_delay = delay
            return
        if op == "ftp-names":
            need(1)
            if args[0] not in ("utf8", "cp932"):
                raise ValueError("unknown name encoding " + args[0])
            Modes.ftp_names = args[0]
            return
        if op == "http":
            need(1)
            if args[0] not in HTTP_MODES:
                raise ValueError("unknown http mode " + args[0])
            if args[0] == "redirect-port" and self.other_http is None:
                self.other_http = HttpThread(self.root, 0)
                self.other_http.start()
                Modes.other_http_port = self.other_http.port
            Modes.http = args[0]
            return
        if op not in CAMERA_OPS:
            raise ValueError("unknown command " + op)
        need(1)
        cam = self.camera(args[0])
        with cam.lock:
            if op == "marker":
                need(2)
                if args[1] not in ("on", "off"):
                    raise ValueError("marker wants on or off")
                cam.set_marker(args[1] == "on")
            elif op == "frame":
                cam.publish()
            elif op == "pause":
                cam.paused = True
            elif op == "resume":
                cam.paused = False
                cam.next_due = 0.0
            elif op == "remove":
                need(2)
                if args[1] == "image":
                    remove_file(cam.image_path)
                elif args[1] == "point":
                    remove_file(cam.point_path)
                else:
                    raise ValueError("remove wants image or point")
            elif op in ("point", "image"):
                data = bytes.fromhex("".join(args[1:]))
                write_atomic(cam.point_path if op == "point"
                             else cam.image_path, data)
            elif op == "live":
                need(2)
                if args[1] == "stop":
                    cam.live_stop()
                elif args[1] == "start":
                    cam.live_start()
                else:
                    raise ValueError("live wants stop or start")
            elif op == "answer":
                need(2)
                if args[1] not in ANSWER_MODES:
                    raise ValueError("answer wants one of " +
                                     ", ".join(ANSWER_MODES))
                if not cam.command_dir:
                    raise ValueError("camera has no live program")
                if args[1] == "late":
                    need(3)
                    try:
                        delay = float(args[2])
                    except ValueError:
                        raise ValueError("answer late wants seconds")
                    if not 0 <= delay <= 3600:
                        raise ValueError("answer late wants 0-3600 seconds")
                    cam.answer_delay = delay
                cam.answer_mode = args[1]
                cam.late_answer = None
            elif op == "hold":
                need(2)
                if not re.fullmatch(r"[0-9]{1,20}", args[1]):
                    raise ValueError("hold wants a user ID of digits")
                cam.hold(args[1])
            elif op == "release":
                cam.release()
            elif op == "state":
                need(6)
                cam.set_state([to_int(a) for a in args[1:6]])


# --------------------------------------------------------------------------

def say(text):
    try:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except (BrokenPipeError, ValueError):
        pass                    # the parent has gone; nothing to tell


def read_line(stream):
    raw = stream.readline()
    if not raw:
        return None
    return raw.decode("utf-8", errors="replace").strip()


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Camera-site simulator (FTP, web, pictures, live "
                    "program) on 127.0.0.1, driven by commands on stdin.")
    ap.add_argument("--config", required=True,
                    help="JSON config file, or '-' for one JSON line on stdin")
    ap.add_argument("--verbose", action="store_true",
                    help="log activity to stderr")
    opts = ap.parse_args(argv)

    # Quiet by default: a parent that never reads stderr must not block us.
    logging.basicConfig(level=logging.DEBUG if opts.verbose else logging.ERROR,
                        stream=sys.stderr,
                        format="sitesim %(levelname)s %(message)s")
    logging.getLogger("pyftpdlib").setLevel(
        logging.INFO if opts.verbose else logging.ERROR)

    stdin = sys.stdin.buffer
    try:
        if opts.config == "-":
            line = read_line(stdin)
            if line is None:
                raise ConfigError("no config line on stdin")
            cfg = json.loads(line)
        else:
            with open(opts.config, "r", encoding="utf-8") as f:
                cfg = json.load(f)
        site = Site(cfg)
        site.start()
    except (ConfigError, ValueError, OSError) as e:
        say(json.dumps({"ready": False, "error": str(e)}))
        print("sitesim: %s" % e, file=sys.stderr)
        return 2

    say(json.dumps({"ftp_port": site.ftp.port, "http_port": site.http.port,
                    "ready": True}))
    try:
        while True:
            line = read_line(stdin)
            if line is None or line == "quit":
                break
            if not line:
                continue
            try:
                site.command(line)
                say("ok")
            except (ValueError, OSError) as e:
                say("error %s" % (str(e).replace("\n", " ") or "failed"))
    except KeyboardInterrupt:
        pass
    site.stop()
    say("ok")
    return 0


if __name__ == "__main__":
    code = main()
    sys.stdout.flush()
    # Handler threads may sit in a stalled connection; they are daemons and
    # must not hold the exit.
    os._exit(code)
