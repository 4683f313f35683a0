"""A recorder exposed to a network: settings, programs and the program
folder's files are never served, input credentials never reach a log, a
message or the terminal, and the shipped unit is sandboxed."""

import http.server
import os
import re
import shutil
import signal
import stat
import subprocess
import threading
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from conftest import free_port, ini_text, wait_for

ROOT = Path(__file__).resolve().parents[2]
UNIT = ROOT / "packaging" / "vorn-recorder@.service"
SANDBOX_EXEC = Path(__file__).resolve().parent / "sandbox_exec.py"
# The interpreter of the Debian packages (python3-seccomp), whatever runs pytest.
SYSTEM_PYTHON = "/usr/bin/python3"
COMMON = ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}})


def get(port, target):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{target}", timeout=10) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def is_text(text):
    return lambda e: e["text"] == text


# With the program folder itself as working directory, as the demo and the
# tests once ran it: only the player page and its script come out of it.
PROGRAM_FOLDER_TARGETS = [
    ("/Services/OKAL_TV1.ini", 404),
    ("/TConfig.ini", 404),
    ("/vorn-recorder", 404),
    ("/events.jsonl", 404),
    ("/Beep.mp3", 404),
    ("/Services/../TConfig.ini", 404),
    ("/Index.html", 200),
    ("/hls.min.js", 200),
]


def test_settings_and_programs_are_not_served_from_the_program_folder(program, tmp_path):
    port = free_port()
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": "rtsp://alice:SECRET@127.0.0.1:9/x"},
        "3": {"Protocol": 3, "Stream": port, "Record": f"{tmp_path}/hls/#TVName/index.m3u8",
              "Codec": "-c copy -f hls"}}))
    shutil.copy(ROOT / "assets" / "Index.html", program.root / "Index.html")
    (program.root / "hls.min.js").write_text("var Hls = {};\n")
    (program.root / "Beep.mp3").write_bytes(b"ID3")
    program.start("-DEBUG", cwd=program.root)
    wait_for(lambda: program.event_log.entries(), 30, what="a first event")
    for target, status in PROGRAM_FOLDER_TARGETS:
        got, body = get(port, target)
        assert got == status, target
        if status == 404:
            assert body == b"File not found", target
        assert b"SECRET" not in body, target
    assert program.stop(signal.SIGINT) == 0


def test_input_credentials_never_leave_the_process(program, listener):
    closed = free_port()  # nothing listens: every attempt fails at once
    url = f"rtsp://alice:SECRET@127.0.0.1:{closed}/x?token=SECRET2&channel=7"
    shown = f"rtsp://alice:***@127.0.0.1:{closed}/x?token=***&channel=7"
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": url},
        "1": {"Protocol": 1, "Stream": free_port(), "Codec": "-c copy -f mpegts"}}))
    program.start("-DEBUG")
    wait_for(lambda: program.event_log.count(is_text(f"Openning {shown}")) >= 3, 60,
             what="three attempts")
    assert program.stop(signal.SIGINT) == 0
    errors = [e["text"] for e in program.event_log.entries() if e["type"] == 1]
    assert any(f"rtsp://alice:***@127.0.0.1:{closed}/x" in t for t in errors), errors
    log_text = program.event_log.path.read_text(encoding="utf-8")
    assert "SECRET" not in log_text
    assert "SECRET" not in program.last_output  # stderr and stdout of the debug run
    assert "Openning rtsp://alice:***@" in program.last_output
    assert not any("SECRET" in line for line in listener.lines)
    # The event-log file is for its owner and group only.
    assert stat.S_IMODE(program.event_log.path.stat().st_mode) & 0o007 == 0


def analyze_exposure(threshold):
    out = subprocess.run(
        ["systemd-analyze", "security", "--offline=true", f"--threshold={threshold}",
         "--no-pager", str(UNIT)],
        capture_output=True, text=True, timeout=120)
    found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", out.stdout)
    assert found, out.stdout + out.stderr
    return out.returncode, float(found.group(1))


def test_shipped_unit_is_sandboxed():
    if shutil.which("systemd-analyze") is None:
        pytest.fail("systemd-analyze is missing: scripts/install-deps.sh installs systemd")
    # Every directive is known to systemd (an unknown one would be ignored,
    # leaving a hole); only the program's absence here is reported.
    verify = subprocess.run(["systemd-analyze", "verify", str(UNIT)],
                            capture_output=True, text=True, timeout=120)
    remarks = [line for line in (verify.stdout + verify.stderr).splitlines()
               if line.strip() and "vorn-recorder is not executable" not in line]
    assert remarks == [], remarks
    code, exposure = analyze_exposure(25)  # the threshold counts tenths
    assert code == 0 and exposure <= 2.5, exposure
    # The gate itself bites: a stricter threshold than the unit meets fails.
    code, _ = analyze_exposure(int(exposure * 10) - 1)
    assert code != 0


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def test_recorder_runs_under_the_units_sandbox_restrictions(program, short_ts,
                                                                       tmp_path):
    # The restrictions are real: a writable and executable mapping and a packet
    # socket are refused to a program started the same way, and so is a
    # privileged call.
    probe = subprocess.run(
        [SYSTEM_PYTHON, str(SANDBOX_EXEC), SYSTEM_PYTHON, "-c",
         "import mmap, socket\n"
         "try:\n"
         "    mmap.mmap(-1, 4096, prot=mmap.PROT_READ | mmap.PROT_WRITE | mmap.PROT_EXEC)\n"
         "    print('wx mapped')\n"
         "except OSError:\n"
         "    print('wx refused')\n"
         "try:\n"
         "    socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\n"
         "    print('packet socket')\n"
         "except OSError:\n"
         "    print('packet refused')\n"],
        capture_output=True, text=True, timeout=60)
    assert probe.stdout.split() == ["wx", "refused", "packet", "refused"], probe
    privileged = subprocess.run([SYSTEM_PYTHON, str(SANDBOX_EXEC), SYSTEM_PYTHON, "-c",
                                 "import os; os.setuid(os.getuid())"],
                                capture_output=True, text=True, timeout=60)
    assert privileged.returncode != 0 and "PermissionError" in privileged.stderr, privileged

    # The input names a host, so glibc's resolver runs; the output transcodes,
    # so the decoders and encoders run their optimised code.
    served = tmp_path / "served"
    served.mkdir()
    shutil.copy(short_ts, served / "in.ts")
    handler = lambda *a, **k: _QuietHandler(*a, directory=str(served), **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        program.write_common(COMMON)
        program.write_channel("OKAL_TV1", ini_text({
            "OKAL_TV1": {"Input": f"http://localhost:{server.server_address[1]}/in.ts"},
            "1": {"Protocol": 1, "Stream": free_port(), "Ext": 1,
                  "Record": f"{tmp_path}/rec/#Date/#TVName/",
                  "Codec": "-c:v libx264 -preset ultrafast -c:a aac -b:a 64k -f mpegts"}}))
        # LeakSanitizer stops the world through ptrace, which the unit's
        # system call filter refuses: leaks are looked for in the other tests.
        asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
        program.start("-DEBUG", wrapper=(SYSTEM_PYTHON, str(SANDBOX_EXEC)),
                      extra_env={"ASAN_OPTIONS": asan})
        program.event_log.wait(is_text("started"), 60, what="started")
        ended = program.event_log.wait(lambda e: e["text"].startswith("Encoder terminated!"), 120,
                                       what="the end of the input")
        assert ended[0]["text"] == "Encoder terminated!\r\n", ended
        files = list((tmp_path / "rec").rglob("*.ts"))
        assert files and sum(f.stat().st_size for f in files) > 50_000
    finally:
        program.stop(signal.SIGINT)
        server.shutdown()
    assert "Permission denied" not in program.last_output
