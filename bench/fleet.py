#!/usr/bin/python3
"""A fleet of stations reporting to one broker on this machine.

Starts a Mosquitto broker on a free loopback port, a subscriber to every camera's state
(mosquitto_sub) and N stations (`vantix3 --root DIR --multi`, offscreen), each over four LAN
cameras polled once a second (the example settings a new station writes) with
[MQTT] Enabled=true and a StationId of its own. After a warm-up it measures for a while and
prints: the broker's CPU, the stations' total CPU and memory, the polls the subscriber saw,
and the delay from a picture's archiving (the archive file's modification time) to the state
message naming it at the subscriber, median and 99th percentile.

  bench/fleet.py [--stations 25] [--seconds 60] [--warmup 20] [--binary build/vantix3]
"""
import argparse
import io
import os
import pwd
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def camera_picture(hue):
    from PIL import Image, ImageDraw
    image = Image.new("RGB", (640, 480))
    draw = ImageDraw.Draw(image)
    for y in range(0, 480, 16):
        for x in range(0, 640, 16):
            draw.rectangle([x, y, x + 15, y + 15],
                           fill=((x + hue) % 256, (y + 2 * hue) % 256, (x * y) % 256))
    out = io.BytesIO()
    image.save(out, "JPEG", quality=85)
    return out.getvalue()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_station(root, name, port, pictures):
    """Shares of four LAN cameras where a new station's example settings look for them."""
    for camera in range(1, 5):
        share = os.path.join(root, "unc", "cam%d" % camera, "live3")
        write(os.path.join(share, "live%d.jpg" % camera), pictures[camera - 1])
        point = '"撮影場所","%s cam%d"\r\n"撮影日時","2026/12/12 10:00:00"\r\n' % (name, camera)
        write(os.path.join(share, "point.txt"), point.encode("cp932"))
    ini = "[MQTT]\nEnabled=true\nHost=127.0.0.1\nPort=%d\nStationId=%s\n" % (port, name)
    write(os.path.join(root, "c", "zel", "vantix3", "vantix3.ini"), ini.encode())


class Subscriber:
    """Every camera state at the subscriber: the first message naming each new picture gives
    the delay from that picture's archiving to its arrival."""

    def __init__(self, port, roots):
        self.roots = roots
        self.lock = threading.Lock()
        self.seen = set()
        self.delays = []
        self.measuring = False
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-F", "%U %t %p",
             "-t", "vantix/+/camera/+/state"],
            stdout=subprocess.PIPE, text=True)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        import json
        for line in self.process.stdout:
            received, topic, payload = line.split(" ", 2)
            try:
                state = json.loads(payload)
            except ValueError:
                continue
            picture = state.get("picture")
            key = (state.get("station"), state.get("camera"), picture)
            if not picture or key in self.seen:
                continue
            self.seen.add(key)
            archive = os.path.join(self.roots[state["station"]], "c", "zel", "vantex3",
                                   "cam%d" % state["camera"], picture)
            try:
                archived = os.stat(archive).st_mtime_ns / 1e9
            except OSError:
                continue
            with self.lock:
                if self.measuring:
                    self.delays.append(float(received) - archived)

    def start_measuring(self):
        with self.lock:
            self.measuring = True

    def stop(self):
        with self.lock:
            self.measuring = False
            delays = list(self.delays)
        self.process.terminate()
        return delays


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stations", type=int, default=25)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--warmup", type=int, default=20)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "vantix3"))
    args = parser.parse_args()

    work = tempfile.TemporaryDirectory(prefix="vantix-fleet-")
    port = free_port()
    conf = os.path.join(work.name, "mosquitto.conf")
    with open(conf, "w") as f:
        f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                "log_dest none\nuser %s\n" % (port, pwd.getpwuid(os.getuid()).pw_name))
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stderr=subprocess.DEVNULL)
    children = [broker]  # stopped at the end whatever happens
    try:
        return run(args, work.name, port, broker, children)
    finally:
        for s in children:
            if s.poll() is None:
                s.terminate()
        for s in children:
            try:
                s.wait(60)
            except subprocess.TimeoutExpired:
                s.kill()


def run(args, work, port, broker, children):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)

    pictures = [camera_picture(40 * camera) for camera in range(1, 5)]
    roots = {}
    for index in range(1, args.stations + 1):
        name = "station-%02d" % index
        roots[name] = os.path.join(work, name)
        make_station(roots[name], name, port, pictures)
    subscriber = Subscriber(port, roots)
    children.append(subscriber.process)
    stations = []
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    for name, root in roots.items():
        log = open(os.path.join(work, name + ".log"), "w")
        stations.append(subprocess.Popen([args.binary, "--root", root, "--multi"],
                                         stdout=log, stderr=log, env=environment))
        children.append(stations[-1])
    print("%d stations of four LAN cameras at 1 s, one broker on port %d; warming up %d s"
          % (args.stations, port, args.warmup), flush=True)
    time.sleep(args.warmup)

    pids = [s.pid for s in stations]
    broker_before = cpu_seconds(broker.pid)
    stations_before = sum(cpu_seconds(pid) for pid in pids)
    pictures_before = len(subscriber.seen)
    subscriber.start_measuring()
    started = time.monotonic()
    time.sleep(args.seconds)
    elapsed = time.monotonic() - started
    broker_cpu = cpu_seconds(broker.pid) - broker_before
    stations_cpu = sum(cpu_seconds(pid) for pid in pids) - stations_before
    memory = [rss_mb(pid) for pid in pids]
    polls = len(subscriber.seen) - pictures_before
    broker_memory = rss_mb(broker.pid)
    delays = subscriber.stop()
    alive = sum(s.poll() is None for s in stations)

    expected = args.stations * 4 * elapsed
    print("measured %.0f s, %d of %d stations running" % (elapsed, alive, args.stations))
    print("polls seen by the subscriber: %d (%.1f per second; %.0f%% of one per camera per "
          "second)" % (polls, polls / elapsed, 100.0 * polls / expected))
    print("broker CPU:            %6.2f%% of one core, %.1f MB resident"
          % (100.0 * broker_cpu / elapsed, broker_memory))
    print("stations' CPU (total): %6.2f%% of one core (%.2f%% per station)"
          % (100.0 * stations_cpu / elapsed, 100.0 * stations_cpu / elapsed / args.stations))
    print("stations' memory:      %6.0f MB resident in all (%.1f MB per station)"
          % (sum(memory), statistics.mean(memory)))
    if delays:
        print("archiving -> state at the subscriber: median %.1f ms, 99th percentile %.1f ms "
              "(%d pictures)" % (1e3 * statistics.median(delays), 1e3 * percentile(delays, 0.99),
                                  len(delays)))
    return 0 if alive == args.stations and delays else 1


if __name__ == "__main__":
    sys.exit(main())
