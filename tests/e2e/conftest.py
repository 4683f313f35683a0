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
        text = self.path.read_text(encoding="utf-8")
        # A line still being appended is taken at the next look.
        complete = text[: text.rfind("\n") + 1]
        for line in complete.splitlines():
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
        # The working directory, beside the program folder and not in it, as
        # the unit's: the HLS server answers other names from there.
        self.www = self.root.parent / f"{self.root.name}-www"
        self.www.mkdir(exist_ok=True)
        self.proc = None
        self.runs = 0
        self.log_path = None
        self.last_output = ""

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

    def start(self, *args, extra_env=None, cwd=None, wrapper=()):
        # The output goes to a file, not a pipe: a recorder that prints much
        # (debug mode, sanitizer reports) never blocks on a full pipe, and the
        # file is there to read when a test fails.
        self.runs += 1
        self.log_path = self.root / f"recorder-{self.runs}.log"
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                [*wrapper, str(self.exe), *args],
                cwd=str(cwd or self.www),
                env=self.env(extra_env),
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
            )
        return self.proc

    def output(self):
        """What the running (or last) recorder printed so far."""
        if self.log_path is None or not self.log_path.exists():
            return ""
        return self.log_path.read_bytes().decode("utf-8", "replace")

    def stop(self, sig=signal.SIGINT, timeout=30):
        """Stops the recorder and returns its exit code. Fails the test when
        the recorder printed a sanitizer report, died of a signal nobody sent,
        or did not exit with 0 when asked to stop with SIGINT or SIGTERM."""
        if self.proc is None:
            return None
        signalled = self.proc.poll() is None
        if signalled:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                signalled, sig = True, signal.SIGKILL
        code = self.proc.returncode
        self.proc = None
        self.last_output = self.output()
        check_recorder_exit(code, self.last_output, sig if signalled else None)
        return code


    def kill(self):
        """Kills the recorder outright, as a crash or `kill -9` would."""
        return self.stop(signal.SIGKILL)


SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "WARNING: ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer")


def check_recorder_exit(code, output, sent_signal):
    """The one place that judges how a recorder ended (see ProgramFolder.stop)."""
    for marker in SANITIZER_REPORTS:
        at = output.find(marker)
        if at >= 0:
            raise AssertionError(f"the recorder printed a sanitizer report:\n{output[max(0, at - 200):at + 4000]}")
    if code < 0 and -code != sent_signal:
        raise AssertionError(f"the recorder died of signal {-code}:\n{output[-3000:]}")
    if sent_signal in (signal.SIGINT, signal.SIGTERM) and code != 0:
        raise AssertionError(f"the recorder exited with {code} when stopped:\n{output[-3000:]}")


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
        self.arrivals = []  # time.monotonic() of each line, in order
        import threading

        def pump():
            for line in self.proc.stdout:
                self.arrivals.append(time.monotonic())
                self.lines.append(line.rstrip("\n"))

        self.thread = threading.Thread(target=pump, daemon=True)
        self.thread.start()

    def texts(self):
        return [l.split("\t", 2)[2] if l.count("\t") >= 2 else l for l in list(self.lines)]

    def timed_texts(self):
        """(arrival time, text) of every message so far."""
        return list(zip(list(self.arrivals), self.texts()))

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


# ---------------------------------------------------------------------------
# Channel settings, faked wall clock, UDP capture, recording files, metrics.

def _faketime_library():
    """libfaketime.so.1 wherever the libfaketime package put it on this architecture."""
    listed = subprocess.run(["dpkg", "-L", "libfaketime"], capture_output=True, text=True).stdout
    for line in listed.splitlines():
        if line.endswith("/libfaketime.so.1"):
            return Path(line)
    return Path("libfaketime.so.1 (package libfaketime not installed)")


FAKETIME_LIB = _faketime_library()
TS_PACKET = 188
INDEX_LINE = r"^\d\d:\d\d:\d\d=\d{5}\.ts:\d+\r$"


def ini_text(sections):
    """INI text from {section: {key: value}}, in the order given."""
    lines = []
    for name, keys in sections.items():
        lines.append(f"[{name}]")
        lines.extend(f"{k}={v}" for k, v in keys.items())
    return "\n".join(lines) + "\n"


def faketime_env(start, tz="UTC"):
    """Environment that starts the process's wall clock at `start`
    ("YYYY-MM-DD hh:mm:ss", local time in `tz`); the clock then runs."""
    assert FAKETIME_LIB.exists(), f"{FAKETIME_LIB}: scripts/install-deps.sh installs faketime"
    asan = os.environ.get("ASAN_OPTIONS", "")
    # A sanitizer build wants its runtime first in the library list; the
    # preloaded clock library comes before it.
    asan = ":".join(filter(None, [asan, "verify_asan_link_order=0"]))
    return {
        "LD_PRELOAD": str(FAKETIME_LIB),
        "FAKETIME": f"@{start}",
        "FAKETIME_DONT_FAKE_MONOTONIC": "1",
        "TZ": tz,
        "ASAN_OPTIONS": asan,
    }


def remove_faketime_shm(pid):
    for name in (f"faketime_shm_{pid}", f"sem.faketime_sem_{pid}"):
        try:
            os.unlink(f"/dev/shm/{name}")
        except FileNotFoundError:
            pass


class UdpCapture:
    """Collects the datagrams sent to 127.0.0.1:port, from creation on."""

    def __init__(self, port):
        import threading

        self.port = port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind(("127.0.0.1", port))
        self.sock.settimeout(0.2)
        self.data = bytearray()
        self.datagrams = 0
        self.sizes = set()
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        while self.running:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.data += chunk
                self.datagrams += 1
                self.sizes.add(len(chunk))

    def size(self):
        with self.lock:
            return len(self.data)

    def save(self, path: Path):
        with self.lock:
            path.write_bytes(bytes(self.data))
        return path

    def close(self):
        self.running = False
        self.thread.join(timeout=5)
        self.sock.close()


class UdpSource:
    """The channel's input: the ffmpeg tool sending MPEG-TS at its native
    rate to a UDP port, as a head-end would. Killed and restarted at will."""

    def __init__(self, media, port):
        self.media, self.port, self.proc = media, port, None

    def start(self):
        self.proc = subprocess.Popen(
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
             "-i", str(self.media), "-c", "copy", "-f", "mpegts",
             f"udp://127.0.0.1:{self.port}?pkt_size=1316"],
            stdin=subprocess.DEVNULL)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.proc = None


def ts_sync_errors(path: Path):
    """Offsets (multiples of 188) of the whole packets that do not start with 0x47."""
    data = path.read_bytes()
    whole = len(data) - len(data) % TS_PACKET
    return [off for off in range(0, whole, TS_PACKET) if data[off] != 0x47]


def parse_index(path: Path):
    """The index's lines as (time, file, position), and the raw text of a
    last line that is not complete (or "")."""
    raw = path.read_bytes().decode("utf-8")
    lines = raw.split("\n")
    tail = lines.pop()  # text after the last LF: a line still being written
    entries = []
    for line in lines:
        t, rest = line.split("=", 1)
        name, pos = rest.rsplit(":", 1)
        entries.append((t, name, int(pos.rstrip("\r"))))
    return entries, tail


def fetch_metrics(port, timeout=10):
    """GET /metrics with curl; returns {name: value} of the sample lines
    (an int where the text is an integer, else a float)."""
    out = subprocess.run(
        ["curl", "-sS", "--max-time", str(timeout), f"http://127.0.0.1:{port}/metrics"],
        capture_output=True, text=True, timeout=timeout + 5, check=True,
    ).stdout
    values = {}
    for line in out.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            values[name] = int(value) if value.lstrip("-").isdigit() else float(value)
    return values


# The input bit-rate metric keeps its agreed name in bits per second, which
# promtool's lint would have in bytes: that one finding is expected.
PROMTOOL_ACCEPTED = {'vorn_input_bitrate_bits_per_second use base unit "bytes" instead of "bits"'}


def promtool_findings(metrics_text):
    """What `promtool check metrics` says of a metrics body, less the accepted finding."""
    check = subprocess.run(["promtool", "check", "metrics"], input=metrics_text,
                           capture_output=True, text=True, timeout=60)
    said = {line.strip() for line in (check.stdout + check.stderr).splitlines() if line.strip()}
    return said - PROMTOOL_ACCEPTED


def stream_ids(info):
    """{codec_type: id} of a ffprobe result (ids as integers)."""
    return {s["codec_type"]: int(s["id"], 16) for s in info["streams"]}
