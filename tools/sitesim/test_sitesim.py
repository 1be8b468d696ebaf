"""Self-test of the camera-site simulator: runs it as a child process with
one LAN and one Internet camera and checks what the station relies on."""

import ftplib
import io
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SITESIM = os.path.join(HERE, "sitesim.py")
PASSWORD = "p:a@ss"


def command_file(user_id, when, code, model="Sony EVI-D30", address=1,
                 zoom=0, up=0, right=0, ae=1, power=1):
    """The twelve-line command file as the station writes it."""
    lines = [
        '"%s","ユーザー識別ＩＤ"' % user_id,
        '"%s","指令時間"' % when,
        '%d,"遠隔コマンド"' % code,
        '"%s","カメラ機種"' % model,
        '%d,"カメラアドレス1-7"' % address,
        '"5","Tilt時の移動速度カウンタ（1-14)"',
        '"5","PAN時の移動速度カウンタ(1-14)"',
        '%d,"Tele/Wide方向への移動カウンタ（0～＋10）"' % zoom,
        '%d,"Down/Up方向への移動カウンタ（-10～＋10）"' % up,
        '%d,"Left/Right方向への移動カウンタ（-10～＋10）"' % right,
        '%d,"AEの有効/無効判定フラグ（1=有効/0＝無効）"' % ae,
        '%d,"電源のON/OFF状態(1=ON/0=OFF)"' % power,
    ]
    return "".join(ln + "\r\n" for ln in lines).encode("cp932")


def second_fields(data):
    """Second field of every line of a record file, quotes removed."""
    out = []
    for line in data.decode("cp932").split("\r\n")[:-1]:
        out.append(line.split(",", 1)[1].strip('"'))
    return out


class SiteSimTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        r = cls.tmp.name
        cls.root = os.path.join(r, "ftp")
        cls.lan_dir = os.path.join(r, "unc", "cam1", "live3")
        cls.lan_marker = os.path.join(r, "c", "zel", "vantex3", "cam1")
        cls.lan_cmd = os.path.join(r, "unc", "zel1", "live3")
        cls.inet_dir = os.path.join(cls.root, "cam3")
        cfg = {
            "ftp_root": cls.root, "ftp_port": 0, "http_port": 0,
            "interval": 0.5,
            "cameras": [
                {"no": 1, "kind": "lan", "dir": cls.lan_dir,
                 "image": "live1.jpg", "point": "point.txt",
                 "marker_dir": cls.lan_marker, "command_dir": cls.lan_cmd,
                 "place": "正門前",
                 "journal": os.path.join(r, "journal1.txt")},
                {"no": 3, "kind": "inet", "folder": "cam3",
                 "user": "cam3user", "password": PASSWORD,
                 "image": "live3.jpg", "point": "point.txt",
                 "model": "EVI-D30", "address": 1, "place": "裏口, 駐車場"},
                {"no": 4, "kind": "inet", "folder": "監視/カメラ4",
                 "user": "anonymous", "live": False},
            ]}
        cls.proc = subprocess.Popen(
            [sys.executable, SITESIM, "--config", "-"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        cls.proc.stdin.write(json.dumps(cfg).encode() + b"\n")
        cls.proc.stdin.flush()
        ready = json.loads(cls.proc.stdout.readline())
        assert ready.get("ready") is True, ready
        cls.ftp_port = ready["ftp_port"]
        cls.http_port = ready["http_port"]

    @classmethod
    def tearDownClass(cls):
        if cls.proc.poll() is None:
            cls.proc.kill()
            cls.proc.wait()
        cls.tmp.cleanup()

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().strip()

    def ok(self, line):
        self.assertEqual(self.send(line), "ok", line)

    def login(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftp_port, timeout=3)
        ftp.login("cam3user", PASSWORD)
        return ftp

    def get(self, path):
        url = "http://127.0.0.1:%d%s" % (self.http_port, path)
        with urllib.request.urlopen(url, timeout=3) as r:
            return r.read()

    def wait_for(self, check, limit=3.0):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            value = check()
            if value:
                return value
            time.sleep(0.05)
        return check()

    # -- tests (run in name order; test_z_quit ends the process)

    def test_a_ftp_and_web_serve_the_same_picture(self):
        self.ok("ping")
        self.ok("pause 3")
        try:
            ftp = self.login()
            ftp.cwd("cam3")
            self.assertEqual(ftp.pwd(), "/cam3")
            listing = []
            ftp.retrlines("LIST", listing.append)
            self.assertTrue(any("live3.jpg" in ln for ln in listing), listing)
            chunks = []
            ftp.retrbinary("RETR live3.jpg", chunks.append)
            ftp.quit()
            data = b"".join(chunks)
            self.assertTrue(data.startswith(b"\xff\xd8"))
            self.assertEqual(self.get("/cam3/live3.jpg"), data)
        finally:
            self.ok("resume 3")

    def test_b_point_file_records(self):
        for path in (os.path.join(self.lan_dir, "point.txt"),
                     os.path.join(self.inet_dir, "point.txt")):
            with open(path, "rb") as f:
                data = f.read()
            text = data.decode("cp932")
            self.assertTrue(text.endswith("\r\n"))
            lines = text.split("\r\n")[:-1]
            self.assertEqual(len(lines), 2)
            self.assertTrue(lines[0].startswith('"撮影場所","'))
            self.assertRegex(lines[1], r'^"撮影日時","\d{4}/\d\d/\d\d '
                                       r'\d\d:\d\d:\d\d"$')
        self.assertIn('"裏口, 駐車場"', text)

    def test_c_web_edges(self):
        self.ok("pause 3")
        try:
            # "//name" is a file in the root (empty folder setting)
            with open(os.path.join(self.root, "root.txt"), "wb") as f:
                f.write(b"top")
            self.assertEqual(self.get("//root.txt"), b"top")
            for bad in ("/cam3/missing.jpg", "/cam3/", "/../etc/passwd",
                        "/%2e%2e/%2e%2e/etc/passwd"):
                with self.assertRaises(urllib.error.HTTPError) as e:
                    self.get(bad)
                self.assertEqual(e.exception.code, 404, bad)
            self.ok("http 404")
            with self.assertRaises(urllib.error.HTTPError) as e:
                self.get("/cam3/live3.jpg")
            self.assertEqual(e.exception.code, 404)
        finally:
            self.ok("http normal")
            self.ok("resume 3")

    def test_d_markers_and_raw_files(self):
        lan = os.path.join(self.lan_marker, "IjyouFile.txt")
        inet = os.path.join(self.inet_dir, "IjyouFile.txt")
        self.ok("marker 1 on")
        self.ok("marker 3 on")
        self.assertTrue(os.path.exists(lan))
        ftp = self.login()
        ftp.cwd("cam3")
        self.assertIn("IjyouFile.txt", "\n".join(ftp.nlst()))
        ftp.delete("IjyouFile.txt")     # the station removes it over FTP
        ftp.quit()
        self.assertFalse(os.path.exists(inet))
        self.ok("marker 1 off")
        self.assertFalse(os.path.exists(lan))
        self.ok("pause 1")
        try:
            self.ok("point 1 41420d0a")
            with open(os.path.join(self.lan_dir, "point.txt"), "rb") as f:
                self.assertEqual(f.read(), b"AB\r\n")
            self.ok("remove 1 image")
            self.assertFalse(os.path.exists(
                os.path.join(self.lan_dir, "live1.jpg")))
            self.ok("frame 1")
            self.assertTrue(os.path.exists(
                os.path.join(self.lan_dir, "live1.jpg")))
        finally:
            self.ok("resume 1")
        self.assertTrue(self.send("marker 9 on").startswith("error"))
        self.assertTrue(self.send("fly 1").startswith("error"))

    def test_e_ftp_faults(self):
        try:
            self.ok("ftp refuse-login")
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.ftp_port, timeout=3)
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.login("cam3user", PASSWORD)
            self.assertTrue(str(e.exception).startswith("530"))
            ftp.close()

            self.ok("ftp silent")
            s = socket.create_connection(("127.0.0.1", self.ftp_port), 2)
            s.settimeout(1.0)
            with self.assertRaises(socket.timeout):
                s.recv(100)
            s.close()

            self.ok("ftp stall")
            ftp = self.login()          # greeting and login still work
            ftp.sock.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                ftp.pwd()
            ftp.close()
        finally:
            self.ok("ftp normal")
        self.login().quit()

    def test_e2_cut_upload_rename_and_delay(self):
        folder = os.path.join(self.root, "cam3")
        target = os.path.join(folder, "kept.txt")
        with open(target, "wb") as f:
            f.write(b"kept")
        try:
            # A server that dies as an upload starts leaves the file it was writing empty.
            self.ok("ftp cut-upload")
            ftp = self.login()
            ftp.cwd("cam3")
            with self.assertRaises((EOFError, OSError, ftplib.Error)):
                ftp.storbinary("STOR part.txt", io.BytesIO(b"new"))
            ftp.close()
            self.assertEqual(os.path.getsize(os.path.join(folder, "part.txt")), 0)
            self.ok("ftp refuse-rename")
            ftp = self.login()
            ftp.cwd("cam3")
            ftp.storbinary("STOR part.txt", io.BytesIO(b"new"))
            ftp.sendcmd("RNFR part.txt")
            with self.assertRaises(ftplib.error_perm) as e:
                ftp.sendcmd("RNTO kept.txt")
            self.assertTrue(str(e.exception).startswith("550"))
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"kept")
            self.ok("ftp normal")
            ftp.sendcmd("RNFR part.txt")
            ftp.sendcmd("RNTO kept.txt")
            with open(target, "rb") as f:
                self.assertEqual(f.read(), b"new")
            ftp.mkd("command.lock")     # a second MKD of the same folder fails
            with self.assertRaises(ftplib.error_perm):
                ftp.mkd("command.lock")
            ftp.rmd("command.lock")
            ftp.quit()

            self.ok("ftp-delay 0.3")
            ftp = self.login()
            start = time.monotonic()
            ftp.pwd()
            self.assertGreaterEqual(time.monotonic() - start, 0.25)
            ftp.quit()
            self.assertTrue(self.send("ftp-delay 99").startswith("error"))
        finally:
            self.ok("ftp normal")
            self.ok("ftp-delay 0")
            for name in ("kept.txt", "part.txt"):
                if os.path.exists(os.path.join(folder, name)):
                    os.remove(os.path.join(folder, name))

    def test_f_live_program_answers(self):
        cmd = os.path.join(self.lan_cmd, "command.txt")
        ans = os.path.join(self.lan_cmd, "caminfo.txt")
        with open(cmd, "rb") as f:
            self.assertTrue(f.read().startswith(b'"No Command",'))
        sent = command_file("123456789", "2024/05/01 10:20:30", 4, right=-3)
        with open(cmd, "wb") as f:
            f.write(sent)

        def answered():
            try:
                with open(ans, "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return None
        data = self.wait_for(answered)
        self.assertIsNotNone(data, "no answer")
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertEqual(second_fields(data), [
            "123456789", "2024/05/01 10:20:30", "Sony EVI-D30", "1", "0",
            "0", "0", "-3", "1", "1"])
        self.assertIn(b',-3\r\n', data)          # counters are bare integers
        with open(cmd, "rb") as f:
            self.assertEqual(f.read(), sent)      # kept as the operator lock

        # Internet camera: upload over FTP, answer read over the web.
        sent = command_file("987654321", "2024/05/01 10:20:31", 0, power=0,
                            model="Sony EVI-G20")
        ftp = self.login()
        ftp.cwd("cam3")
        ftp.storbinary("STOR command.txt", io.BytesIO(sent))
        ftp.quit()

        def web_answer():
            try:
                return self.get("/cam3/caminfo.txt")
            except urllib.error.HTTPError:
                return None
        data = self.wait_for(web_answer)
        self.assertIsNotNone(data, "no answer over the web")
        fields = second_fields(data)
        self.assertEqual(fields[:5], ["987654321", "2024/05/01 10:20:31",
                                      "Sony EVI-D30", "1", "1"])

    def test_g_live_stop_and_start(self):
        cmd = os.path.join(self.inet_dir, "command.txt")
        self.ok("live 3 stop")
        with open(cmd, "rb") as f:
            self.assertTrue(f.read().startswith(b'"Live Stop",'))
        self.assertTrue(self.get("/cam3/command.txt").startswith(
            b'"Live Stop",'))
        self.ok("live 3 start")
        with open(cmd, "rb") as f:
            self.assertTrue(f.read().startswith(b'"No Command",'))

    def test_h_anonymous_login_and_cp932_names(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftp_port, timeout=3)
        ftp.login()                     # anonymous, any password
        ftp.cwd("/監視/カメラ4")          # UTF-8 names by default
        self.assertIn("live4.jpg", ftp.nlst())
        ftp.quit()
        self.ok("ftp-names cp932")
        try:
            ftp = ftplib.FTP(encoding="cp932")
            ftp.connect("127.0.0.1", self.ftp_port, timeout=3)
            ftp.login()
            ftp.cwd("/監視")
            listing = []
            ftp.retrlines("LIST", listing.append)
            self.assertTrue(any(ln.endswith("カメラ4") for ln in listing),
                            listing)
            ftp.cwd("カメラ4")
            self.assertEqual(ftp.pwd(), "/監視/カメラ4")
            ftp.quit()
            # The same names in UTF-8 no longer reach the folder.
            ftp = ftplib.FTP(encoding="utf8")
            ftp.connect("127.0.0.1", self.ftp_port, timeout=3)
            ftp.login()
            with self.assertRaises(ftplib.error_perm):
                ftp.cwd("/監視/カメラ4")
            ftp.quit()
        finally:
            self.ok("ftp-names utf8")

    def test_i_redirects_and_drip(self):
        self.ok("pause 3")
        try:
            with open(os.path.join(self.inet_dir, "live3.jpg"), "rb") as f:
                picture = f.read()
            for mode, host in (("redirect-same", "127.0.0.1:%d" % self.http_port),
                               ("redirect-host", "localhost:%d" % self.http_port),
                               ("redirect-port", None)):
                self.ok("http " + mode)
                url = "http://127.0.0.1:%d/cam3/live3.jpg" % self.http_port
                with urllib.request.urlopen(url, timeout=3) as r:
                    self.assertEqual(r.read(), picture, mode)
                    final = urllib.parse.urlsplit(r.geturl())
                self.assertEqual(final.query, "redirected=1")
                if host:
                    self.assertEqual(final.netloc, host)
                else:
                    self.assertNotEqual(final.port, self.http_port)
            self.ok("http drip")
            url = "http://127.0.0.1:%d/cam3/live3.jpg" % self.http_port
            with urllib.request.urlopen(url, timeout=3) as r:
                start = time.monotonic()
                got = r.read(4096)
                self.assertEqual(len(got), 4096)
                self.assertGreater(time.monotonic() - start, 0.2)
        finally:
            self.ok("http normal")
            self.ok("resume 3")

    def run_command(self, sent):
        """Writes a command into camera 1's folder and returns the answer."""
        cmd = os.path.join(self.lan_cmd, "command.txt")
        ans = os.path.join(self.lan_cmd, "caminfo.txt")
        if os.path.exists(ans):
            os.remove(ans)
        with open(cmd, "wb") as f:
            f.write(sent)

        def answered():
            try:
                with open(ans, "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return None
        return self.wait_for(answered)

    def test_j_answer_modes_lock_and_journal(self):
        cases = [
            ("othermodel", 2, "Sony EVI-G20"),
            ("otheraddress", 3, "2"),
            ("oldtime", 1, "2024/05/01 09:20:30"),
            ("outofrange", 7, "50"),
            ("error", 4, "1"),
        ]
        for mode, field, expected in cases:
            self.ok("answer 1 " + mode)
            data = self.run_command(command_file(
                "111111111", "2024/05/01 10:20:30", 10))
            self.assertIsNotNone(data, mode)
            self.assertEqual(second_fields(data)[field], expected, mode)
        self.ok("answer 1 late 1.0")
        start = time.monotonic()
        data = self.run_command(command_file("111111111", "2024/05/01 10:21:00",
                                             3, zoom=4))
        self.assertGreaterEqual(time.monotonic() - start, 0.9)
        self.assertEqual(second_fields(data)[5], "4")
        self.ok("answer 1 normal")

        # Another station holds the site: its file stays and is not run.
        self.ok("hold 1 555555555")
        with open(os.path.join(self.lan_cmd, "command.txt"), "rb") as f:
            held = f.read()
        self.assertTrue(held.startswith('"555555555","ユーザー識別ＩＤ"'
                                        .encode("cp932")))
        self.assertEqual(len(held.split(b"\r\n")), 13)
        self.ok("release 1")
        with open(os.path.join(self.lan_cmd, "command.txt"), "rb") as f:
            self.assertEqual(f.read(), '"No Command","現在コマンド送信されて'
                             'おりません"\r\n'.encode("cp932"))
        self.assertEqual(self.send("answer 1 late x").split()[0], "error")

        # A position set by hand (clamped) is what the next status answer reports.
        self.ok("state 1 4 -2 30 0 1")
        data = self.run_command(command_file("111111111", "2024/05/01 10:22:00",
                                             10))
        self.assertEqual(second_fields(data)[5:10], ["4", "-2", "10", "0", "1"])
        self.assertEqual(self.send("state 1 4 x 3 0 1").split()[0], "error")
        self.ok("state 1 0 0 0 1 1")

    def test_k_picture_follows_the_camera(self):
        from PIL import Image
        pic = os.path.join(self.lan_dir, "live1.jpg")
        self.ok("pause 1")

        def scene_column():
            """x of the brightest column of the middle row: the scene's
            vertical line moves against pan."""
            img = Image.open(pic).convert("L")
            row = [img.getpixel((x, 260)) for x in range(640)]
            return max(range(640), key=lambda x: row[x])
        self.run_command(command_file("222222222", "2024/05/01 11:00:00", 9))
        centre = scene_column()
        data = self.run_command(command_file("222222222",
                                             "2024/05/01 11:00:01", 4,
                                             right=5))
        self.assertEqual(second_fields(data)[7], "5")
        self.assertLess(scene_column(), centre - 50)   # moved left on screen
        self.run_command(command_file("222222222", "2024/05/01 11:00:02", 0,
                                      power=0))
        img = Image.open(pic).convert("L")
        self.assertLess(img.getpixel((320, 260)), 30)   # dark frame
        self.run_command(command_file("222222222", "2024/05/01 11:00:03", 0,
                                      power=1))
        with open(os.path.join(self.tmp.name, "journal1.txt"),
                  encoding="utf-8") as f:
            codes = [ln.split(",")[0] for ln in f]
        self.assertEqual(codes[-4:], ["9", "4", "0", "0"])
        self.ok("resume 1")

    def test_z_quit(self):
        # Hanging clients must not hold the process: a stalled web request
        # and a silent FTP connection are open while it quits.
        self.ok("http stall")
        web = socket.create_connection(("127.0.0.1", self.http_port), 2)
        web.sendall(b"GET /cam3/live3.jpg HTTP/1.0\r\n\r\n")
        self.ok("ftp silent")
        ftp = socket.create_connection(("127.0.0.1", self.ftp_port), 2)
        time.sleep(0.2)
        start = time.monotonic()
        self.assertEqual(self.send("quit"), "ok")
        self.assertEqual(self.proc.wait(timeout=2), 0)
        self.assertLess(time.monotonic() - start, 2.0)
        web.settimeout(1)
        self.assertEqual(web.recv(100), b"")      # closed, never answered
        web.close()
        ftp.close()


if __name__ == "__main__":
    unittest.main()
