"""The demo command as a new user runs it, and the player page in a real browser."""

import json
import os
import re
import signal
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest

from conftest import BIN_DIR, free_port, wait_for

ROOT = Path(__file__).resolve().parents[2]
PLAYER_DIR = Path(__file__).resolve().parent / "player"
ARTIFACTS = Path(os.environ.get("VORN_ARTIFACT_DIR", BIN_DIR.parent / "e2e-artifacts"))


def fetch(url, limit=None, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.status, dict(r.headers), (r.read(limit) if limit else r.read())


@pytest.fixture(scope="module")
def playwright_installed():
    # scripts/test.sh installs it from the lock file before the tests run.
    assert (PLAYER_DIR / "node_modules" / "playwright-core").exists(), \
        "run `npm ci` in tests/e2e/player (scripts/test.sh does)"
    return PLAYER_DIR


@pytest.fixture
def demo(tmp_path):
    ports = {name: free_port() for name in ("LIVE", "MOBILE", "HLS", "METRICS")}
    ports["SOURCE"] = free_port()
    env = dict(os.environ)
    env.update({f"DEMO_{k}_PORT": str(v) for k, v in ports.items()})
    env.update({"DEMO_SKIP_SETUP": "1", "DEMO_DIR": str(tmp_path / "demo"),
                "DEMO_BIN_DIR": str(BIN_DIR), "DEMO_SOURCE_SIZE": "640x360"})
    proc = subprocess.Popen(["bash", str(ROOT / "scripts" / "run-demo.sh")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True)
    lines = []

    def read_banner():
        line = proc.stdout.readline()
        if line:
            lines.append(line)
        return "Press Ctrl-C" in line or proc.poll() is not None

    wait_for(read_banner, 600, interval=0, what="the demo's banner")
    yield proc, "".join(lines), ports, tmp_path / "demo"
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGINT)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def urls_in(banner):
    return dict(re.findall(r"^\s+([A-Z][A-Za-z -]+):\s+(?:curl -o \S+ ')?(http://\S+?)'?(?:\s|$)",
                           banner, re.M))


def test_demo_brings_the_channel_up_and_its_urls_answer(demo):
    proc, banner, ports, folder = demo
    assert proc.poll() is None, banner
    urls = urls_in(banner)
    for name in ("Live stream", "Time-shift", "Range download", "Player page", "Metrics"):
        assert name in urls, f"{name} missing from the banner:\n{banner}"

    # The channel is live: the live stream delivers MPEG-TS and metrics say running.
    def live_bytes():
        try:
            return fetch(urls["Live stream"], limit=188 * 100, timeout=15)[2]
        except OSError:
            return b""
    data = wait_for(lambda: len(live_bytes()) >= 188 * 50 and live_bytes(), 120,
                    interval=1, what="live bytes")
    assert data[0] == 0x47
    status, headers, body = fetch(urls["Metrics"])
    assert status == 200 and "running 1" in body.decode()
    status, headers, body = fetch(urls["Player page"])
    assert status == 200 and b"hls.min.js" in body
    status, _, js = fetch(urls["Player page"].replace("Index.html", "hls.min.js"))
    assert status == 200 and len(js) > 10000
    # The printed examples name recorded seconds: the recording began before them.
    index = wait_for(lambda: next((p for p in folder.glob("rec/**/index.txt")
                                   if p.stat().st_size > 0), None), 60, what="the index")
    first_indexed = index.read_text().split("=", 1)[0]
    for name in ("Time-shift", "Range download"):
        start = re.search(r"start=\d{4}-\d\d-\d\dT(\d\d:\d\d:\d\d)", urls[name]).group(1)
        assert start >= first_indexed, f"{name} starts at {start}, recording at {first_indexed}"
    # Time-shift and range answer once a minute is recorded; here they must at
    # least answer with the stream head (time-shift) or a response (range).
    # The head comes at once; the body follows a minute behind the clock.
    with urllib.request.urlopen(urls["Time-shift"], timeout=15) as r:
        assert r.status == 200 and r.headers.get("Content-Type") == "video/MP2T"
    req = urllib.request.Request(urls["Range download"])
    try:
        with urllib.request.urlopen(req, timeout=15) as r:
            assert r.status == 200
    except urllib.error.URLError as e:  # no match: the server closes without an answer
        assert "closed" in str(e).lower() or "remote" in str(e).lower()


def test_player_page_plays_in_chromium(demo, playwright_installed):
    proc, banner, ports, folder = demo
    url = urls_in(banner)["Player page"]
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    shot = ARTIFACTS / "player.png"
    out = subprocess.run(["node", str(PLAYER_DIR / "check_player.js"), url, str(shot), "5", "120"],
                         cwd=PLAYER_DIR, capture_output=True, text=True, timeout=240)
    assert out.returncode == 0, out.stdout + out.stderr
    result = json.loads(out.stdout.strip().splitlines()[-1])
    assert result["advanced"] >= 5
    assert shot.exists() and shot.stat().st_size > 1000


def test_ctrl_c_stops_everything_the_demo_started(demo):
    proc, banner, ports, folder = demo
    wait_for(lambda: (folder / "rec").exists(), 60, what="recording")
    os.killpg(proc.pid, signal.SIGINT)
    proc.wait(timeout=30)
    time.sleep(1)
    left = subprocess.run(["pgrep", "-s", str(proc.pid)], capture_output=True, text=True).stdout
    assert left.strip() == "", f"processes left: {left}"
