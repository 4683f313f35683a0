"""Viewers and monitoring against a running channel: live HTTP clients, the
metrics endpoint and the HLS server, with real clients (sockets, curl,
ffprobe, promtool)."""

import shutil
import socket
import subprocess
import threading
import time
from pathlib import Path
from types import SimpleNamespace

import pytest

from conftest import ProgramFolder, fetch_metrics, ini_text, make_ts, wait_for


def metrics_text(port):
    return subprocess.run(["curl", "-sS", "--max-time", "10", f"http://127.0.0.1:{port}/metrics"],
                          capture_output=True, text=True, timeout=15, check=True).stdout


def connections(port):
    return fetch_metrics(port).get("stream_active_connections")

LIVE_HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: keep-alive\r\n"
             b"cache-control: no-cache\r\n\r\n")


class LiveClient:
    """A raw live client that records what it receives after the head."""

    def __init__(self, port, rcvbuf=None, read=True):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(30)
        self.sock.connect(("127.0.0.1", port))
        self.sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        self.head = b""
        self.body = bytearray()
        self.closed = False
        if read:
            self.thread = threading.Thread(target=self._pump, daemon=True)
            self.thread.start()

    def _pump(self):
        buf = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                if not self.head:
                    buf += chunk
                    if b"\r\n\r\n" in buf:
                        end = buf.index(b"\r\n\r\n") + 4
                        self.head = buf[:end]
                        self.body += buf[end:]
                else:
                    self.body += chunk
        except OSError:
            pass
        self.closed = True

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def connect_when_listening(port, timeout=30, **kw):
    def attempt():
        try:
            return LiveClient(port, **kw)
        except OSError:
            return None
    return wait_for(attempt, timeout, interval=0.02, what=f"port {port}")


@pytest.fixture(scope="module")
def short_input(media_dir):
    return make_ts(media_dir / "stream3.ts", seconds=3)


def channel_ini(ports, tmp, input_path, limit=None):
    own = {"Input": input_path, "Monitoring": ports.metrics}
    if limit:
        own["LiveQueueLimit"] = limit
    return ini_text({
        "OKAL_TV1": own,
        "1": {"Protocol": 1, "Stream": f"127.0.0.1:{ports.live}", "Ext": 1,
              "Record": f"{tmp}/rec/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
        "3": {"Protocol": 3, "Stream": ports.hls,
              "Record": f"{tmp}/hls/#TVName/#CodecID/index.m3u8",
              "Codec": "-c copy -f hls -hls_time 1 -hls_list_size 0"},
    })


def free_ports():
    from conftest import free_port
    return SimpleNamespace(live=free_port(), metrics=free_port(), hls=free_port())


@pytest.fixture
def running(tmp_path, short_input):
    """A channel whose live clients connect before its first run starts."""
    prog = ProgramFolder(tmp_path / "prog")
    ports = free_ports()
    prog.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
    prog.write_channel("OKAL_TV1", channel_ini(ports, tmp_path, short_input))
    prog.start("-DEBUG")
    first = connect_when_listening(ports.live)
    second = LiveClient(ports.live)
    yield SimpleNamespace(prog=prog, ports=ports, tmp=tmp_path, clients=[first, second])
    for c in (first, second):
        c.close()
    prog.stop()


def recording_files(tmp):
    folders = list((tmp / "rec").glob("*/OKAL_TV1"))
    return sorted(folders[0].glob("*.ts")) if folders else []


def test_live_clients_get_the_head_and_exactly_the_recorded_bytes(running):
    prog, tmp = running.prog, running.tmp
    # Let a few runs pass: each run of the 3 s input is one recording file.
    wait_for(lambda: len(recording_files(tmp)) >= 3, 60, what="three runs")
    time.sleep(1)
    a, b = running.clients
    assert a.head == LIVE_HEAD
    assert b.head == LIVE_HEAD
    recorded = b"".join(f.read_bytes() for f in recording_files(tmp))
    for client in (a, b):
        got = bytes(client.body)
        assert len(got) >= recording_files(tmp)[0].stat().st_size
        # The live bytes of all runs, on one connection, are the recording.
        assert got == recorded[:len(got)]
    n = min(len(a.body), len(b.body))
    assert bytes(a.body[:n]) == bytes(b.body[:n])
    assert a.body[0] == 0x47


def test_ffprobe_and_curl_read_the_live_stream(running):
    port = running.ports.live
    wait_for(lambda: len(running.clients[0].body) > 0, 30, what="first bytes")
    out = subprocess.run(["curl", "-s", "-m", "4", "-o", "-", f"http://127.0.0.1:{port}/"],
                         capture_output=True, timeout=30)
    assert out.returncode == 28  # the live stream never ends: curl stops at its time limit
    assert len(out.stdout) > 188 * 100 and out.stdout[0] == 0x47
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                            "-of", "csv=p=0", f"http://127.0.0.1:{port}/"],
                           capture_output=True, text=True, timeout=60)
    assert probe.returncode == 0, probe.stderr
    assert set(probe.stdout.split()) == {"h264", "aac"}


def test_metrics_pass_promtool_and_count_live_clients(running):
    port = running.ports.metrics
    wait_for(lambda: "record_in_byte" in fetch_metrics(port), 30, what="recording")
    body = metrics_text(port)
    lines = body.split("\n")
    assert lines[:4] == ["# TYPE running gauge", "# UNIT running gauge",
                         "# HELP running 1 if yes. ", "running 1"]
    assert lines[4:7] == ["# TYPE input_in_byte counter", "# UNIT input_in_byte byte",
                          "# HELP input_in_byte total input in byte. "]
    assert "# HELP stream_active_connections total connected user. " in lines
    assert "stream_active_connections 2" in lines
    assert body.endswith("\n")
    if shutil.which("promtool"):
        check = subprocess.run(["promtool", "check", "metrics"], input=body, text=True,
                               capture_output=True, timeout=30)
        # promtool lints names (no "_total" suffix on counters) but must parse the body.
        assert "error while linting" not in check.stderr, check.stderr
        assert "parse" not in (check.stdout + check.stderr).lower(), check.stdout + check.stderr
    running.clients[1].close()
    wait_for(lambda: connections(port) == 1, 30,
             what="the departed client uncounted")


@pytest.fixture(scope="module")
def heavy_input(media_dir):
    """About 10 Mbit/s, so that a stalled client fills the kernel's socket
    buffers (up to 4 MiB on loopback) and then its queue within seconds."""
    path = media_dir / "heavy30.ts"
    if not path.exists():
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25,noise=alls=40:allf=t",
                        "-f", "lavfi", "-i", "sine", "-t", "30", "-c:v", "libx264",
                        "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                        "-f", "mpegts", str(path)], check=True, timeout=120)
    return path


def test_a_client_that_stops_reading_is_dropped_while_others_go_on(tmp_path, heavy_input):
    src = heavy_input
    prog = ProgramFolder(tmp_path / "prog")
    ports = free_ports()
    prog.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
    prog.write_channel("OKAL_TV1", channel_ini(ports, tmp_path, src, limit=2097152))
    prog.start("-DEBUG")
    try:
        good = connect_when_listening(ports.live)
        stalled = LiveClient(ports.live, rcvbuf=4096, read=False)
        wait_for(lambda: connections(ports.metrics) == 2, 30,
                 what="two clients counted")
        # The stalled client is dropped once it is 2 MiB behind.
        wait_for(lambda: connections(ports.metrics) == 1, 60,
                 what="the stalled client dropped")
        dropped = fetch_metrics(ports.metrics)
        assert dropped['vorn_live_clients_dropped_total{output="1"}'] == 1
        assert dropped['vorn_live_clients{output="1"}'] == 1
        before = len(good.body)
        time.sleep(3)
        assert len(good.body) > before, "the reading client stopped receiving"
        index = next((tmp_path / "rec").glob("*/OKAL_TV1/index.txt"))
        seconds = {l.split("=")[0] for l in index.read_text().splitlines()}
        assert len(seconds) >= 8, "the index stopped while a client stalled"
        stalled.close()
        good.close()
    finally:
        prog.stop()


def test_hls_server_answers_playlist_segments_ranges_and_traversal(running):
    port = running.ports.hls
    folder = running.tmp / "hls" / "OKAL_TV1" / "3"
    wait_for(lambda: len(list(folder.glob("*.ts"))) >= 2, 30, what="segments")
    seg = sorted(folder.glob("*.ts"))[0]
    size = seg.stat().st_size

    def curl(path, *extra):
        out = subprocess.run(["curl", "-s", "-D", "-", "-o", str(running.tmp / "body"),
                              *extra, f"http://127.0.0.1:{port}{path}"],
                             capture_output=True, text=True, timeout=30)
        status = int(out.stdout.split()[1])
        return status, out.stdout, (running.tmp / "body").read_bytes()

    status, head, body = curl("/live.m3u8")
    assert status == 200 and "application/vnd.apple.mpegurl" in head and b"#EXTM3U" in body
    status, head, body = curl(f"/{seg.name}")
    assert status == 200 and "video/mp2t" in head and body == seg.read_bytes()
    status, head, body = curl(f"/{seg.name}", "-H", "Range: bytes=1000-")
    assert status == 206 and f"Content-Range: bytes 1000-{size - 1}/{size}" in head
    assert body == seg.read_bytes()[1000:]
    status, head, body = curl(f"/{seg.name}", "-H", "Range: bytes=0-")
    assert status == 200 and len(body) == size
    status, head, body = curl(f"/{seg.name}", "-H", f"Range: bytes={size}-")
    assert status == 416 and f"Content-Range: bytes */{size}" in head
    for attempt in ("/../OKAL_TV1/3/" + seg.name, "/%2e%2e/%2e%2e/prog/vorn-recorder",
                    "/..%2f..%2fetc%2fpasswd", "//etc/passwd", "/C:/x.ts", "/"):
        status, head, body = curl(attempt, "--path-as-is")
        assert status == 404 and body == b"File not found", attempt
    (running.prog.root / "Index.html").write_text("<html>player</html>")
    status, head, body = curl("/index.HTML")
    assert status == 200 and body == b"<html>player</html>" and "text/html" in head
