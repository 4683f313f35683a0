"""Fixtures for driving the built recorder as users do: a program folder in a
temporary directory, real media made by the ffmpeg tool, real clients."""

import json
import os
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

BIN_DIR = Path(os.environ.get("VORN_BIN_DIR", Path(__file__).resolve().parents[2] / "build" / "bin"))
RECORDER = BIN_DIR / "vorn-recorder"
LISTENER = BIN_DIR / "mailslot-listen"


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


class EventLog:
    """Reads the JSON-lines sink the recorder writes when VORN_EVENTLOG_FILE is set."""

    def __init__(self, path: Path):
        self.path = path

    def entries(self):
        if not self.path.exists():
            return []
        out = []
        for line in self.path.read_text(encoding="utf-8").splitlines():
            if line.strip():
                out.append(json.loads(line))
        return out

    def texts(self):
        return [e["text"] for e in self.entries()]

    def count(self, predicate):
        return sum(1 for e in self.entries() if predicate(e))

    def wait(self, predicate, timeout, what="event"):
        return wait_for(lambda: [e for e in self.entries() if predicate(e)], timeout, what=what)


class ProgramFolder:
    """A program folder: the executable (hard link or copy), Services/<channel>.ini, TConfig.ini."""

    def __init__(self, root: Path):
        self.root = root
        self.root.mkdir(parents=True, exist_ok=True)
        (self.root / "Services").mkdir(exist_ok=True)
        self.exe = self.root / "vorn-recorder"
        try:
            os.link(RECORDER, self.exe)
        except OSError:
            shutil.copy2(RECORDER, self.exe)
        self.event_log = EventLog(self.root / "events.jsonl")
        self.mailslot_dir = self.root / "mailslots"
        self.mailslot_dir.mkdir(exist_ok=True)
        self.proc = None

    def write_channel(self, channel: str, text: str):
        (self.root / "Services" / f"{channel}.ini").write_text(text, encoding="utf-8")

    def write_common(self, text: str):
        (self.root / "TConfig.ini").write_text(text, encoding="utf-8")

    def env(self, extra=None):
        env = dict(os.environ)
        env["VORN_EVENTLOG_FILE"] = str(self.event_log.path)
        env["MAILSLOT_DIR"] = str(self.mailslot_dir)
        env.pop("NOTIFY_SOCKET", None)
        if extra:
            env.update(extra)
        return env

    def start(self, *args, extra_env=None, cwd=None):
        self.proc = subprocess.Popen(
            [str(self.exe), *args],
            cwd=str(cwd or self.root),
            env=self.env(extra_env),
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        return self.proc

    def stop(self, sig=signal.SIGINT, timeout=30):
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        out = self.proc.stdout.read().decode("utf-8", "replace") if self.proc.stdout else ""
        code = self.proc.returncode
        self.proc = None
        self.last_output = out
        return code


@pytest.fixture
def program(tmp_path):
    folder = ProgramFolder(tmp_path / "prog")
    yield folder
    folder.stop(signal.SIGKILL)


@pytest.fixture(scope="session")
def media_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("media")


def make_ts(path: Path, seconds=4, size="320x240", rate=25, extra=()):
    """A short H.264 + AAC MPEG-TS made with the ffmpeg tool."""
    if path.exists():
        return path
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}",
         "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
         "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", str(rate),
         "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", *extra,
         "-f", "mpegts", str(path)],
        check=True,
    )
    return path


@pytest.fixture(scope="session")
def short_ts(media_dir):
    return make_ts(media_dir / "short.ts", seconds=4)


def ffprobe_json(target, *args, timeout=60):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-print_format", "json", "-show_streams", "-show_format",
         "-show_programs", *args, str(target)],
        capture_output=True, timeout=timeout, check=True,
    )
    return json.loads(out.stdout)


class Listener:
    """The managing program's side: mailslot-listen NAME, collecting its lines."""

    def __init__(self, mailslot_dir: Path, name="Quorvane"):
        env = dict(os.environ)
        env["MAILSLOT_DIR"] = str(mailslot_dir)
        self.proc = subprocess.Popen([str(LISTENER), name], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        import threading

        def pump():
            for line in self.proc.stdout:
                self.lines.append(line.rstrip("\n"))

        self.thread = threading.Thread(target=pump, daemon=True)
        self.thread.start()

    def texts(self):
        return [l.split("\t", 2)[2] if l.count("\t") >= 2 else l for l in list(self.lines)]

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


@pytest.fixture
def listener(program):
    l = Listener(program.mailslot_dir)
    # The listener binds its socket at start; give it a moment.
    wait_for(lambda: (program.mailslot_dir / "Quorvane").exists(), 10, what="listener socket")
    yield l
    l.close()
