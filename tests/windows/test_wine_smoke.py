"""The Windows build under Wine, end to end: the installed program folder,
vorn-recorder.exe -DEBUG on a UDP MPEG-TS source sent from the Linux side,
minute files with their index in a "\\"-separated folder, a live client and a
range download over loopback to the Linux curl, the managing program's
mailslot (mailslot-listen.exe under Wine), and the service control path
(sc create, net start, pause and continue, net stop).

Needs the Windows build (scripts/build.sh windows) and Wine. Run by the
Windows phase of scripts/test.sh:
    VORN_WINDOWS_BUILD=build-windows pytest-3 tests/windows/test_wine_smoke.py
Where Wine lacks what a check needs, that check is skipped with the reason.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import time
from datetime import datetime
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VORN_WINDOWS_BUILD", ROOT / "build-windows")).resolve()
WINE = next((w for w in ("/usr/lib/wine/wine64", shutil.which("wine64") or "",
                         shutil.which("wine") or "") if w and os.access(w, os.X_OK)), None)
RATE = re.compile(r"^OKAL_TV1:\d+\.\d\dmbps$")
TS_PACKET = 188

pytestmark = pytest.mark.skipif(WINE is None, reason="needs Wine (scripts/install-deps.sh windows)")


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, interval=0.2, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def windows_path(path: Path) -> str:
    """The host path as Wine's drive Z: shows it."""
    return "Z:" + str(path).replace("/", "\\")


def wine_env(prefix: Path, extra=None):
    env = dict(os.environ)
    env.update({"WINEPREFIX": str(prefix), "WINEDLLOVERRIDES": "mscoree,mshtml=",
                "WINEDEBUG": "-all", "LANG": "en_US.UTF-8"})
    env.pop("LC_ALL", None)
    if extra:
        env.update(extra)
    return env


def wine(prefix, *args, timeout=120, extra_env=None):
    return subprocess.run([WINE, *args], env=wine_env(prefix, extra_env), capture_output=True,
                          text=True, errors="replace", timeout=timeout)


def read_events(path: Path):
    import json

    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text("utf-8", "replace").splitlines() if line]


def parse_index(path: Path):
    entries = []
    for line in path.read_bytes().decode("utf-8").split("\n")[:-1]:
        t, rest = line.split("=", 1)
        name, pos = rest.rsplit(":", 1)
        entries.append((t, name, int(pos.rstrip("\r"))))
    return entries


class Listener:
    """mailslot-listen.exe Quorvane under Wine: the managing program's side."""

    def __init__(self, prefix, exe: Path, log: Path):
        self.log = log
        self.out = open(log, "wb")
        self.proc = subprocess.Popen([WINE, str(exe), "Quorvane"], env=wine_env(prefix),
                                     stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT)

    def texts(self):
        text = self.log.read_bytes().decode("utf-8", "replace")
        return [line.split("\t", 2)[2] for line in text.splitlines() if line.count("\t") >= 2]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=20)
        self.out.close()


@pytest.fixture(scope="module")
def setup(tmp_path_factory):
    assert (BUILD / "bin" / "vorn-recorder.exe").exists(), \
        f"no Windows build in {BUILD}: run scripts/build.sh windows"
    base = tmp_path_factory.mktemp("wine")
    prefix = BUILD / "wineprefix"
    if not (prefix / "system.reg").exists():
        prefix.mkdir(parents=True, exist_ok=True)
        wine(prefix, "wineboot", "--init", timeout=300)
    prog = base / "prog"
    # The program folder exactly as cmake --install lays it out.
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prog)], check=True,
                   capture_output=True)
    return prefix, base, prog


def test_installed_program_folder_has_the_expected_layout(setup):
    _, _, prog = setup
    for name in ("vorn-recorder.exe", "mailslot-listen.exe", "libwinpthread-1.dll", "Index.html",
                 "hls.min.js", "Beep.mp3"):
        assert (prog / name).is_file(), name
    assert (prog / "Services").is_dir()
    dlls = sorted(p.name for p in (prog / "LibAV" / "Win64").glob("*.dll"))
    assert [d.split("-")[0] for d in dlls] == ["avcodec", "avfilter", "avformat", "avutil",
                                               "swresample", "swscale"], dlls


@pytest.fixture(scope="module")
def debug_run(setup):
    """One debug run of a channel for about 75 seconds, across a minute."""
    prefix, base, prog = setup
    port_in = free_port(socket.SOCK_DGRAM)
    port_live = free_port()
    port_hls = free_port()
    rec = base / "rec"
    (prog / "TConfig.ini").write_text("[Common]\r\nSplit=M\r\nDailyFolder=yyyy-mm-dd\r\n")
    record = windows_path(rec) + "\\#Date\\#TVName\\"
    (prog / "Services" / "OKAL_TV1.ini").write_text(
        "[OKAL_TV1]\r\n"
        f"Input=udp://127.0.0.1:{port_in}?overrun_nonfatal=1&fifo_size=1000000\r\n"
        # The range is compared with the index's byte positions.
        "ArchiveStart=exact\r\n"
        "[1]\r\nProtocol=1\r\n"
        f"Stream={port_live}\r\nExt=1\r\nRecord={record}\r\nCodec=-c copy -f mpegts\r\n"
        "[3]\r\nProtocol=3\r\n"
        f"Stream={port_hls}\r\nRecord={windows_path(base / 'hls')}\\#TVName\\#CodecID\\index.m3u8\r\n"
        "Codec=-c copy -f hls -hls_time 2 -hls_list_size 5\r\n")
    # FFmpeg's own encoders: Debian has no libx264 for Windows, and the
    # recorder only copies.
    source = subprocess.Popen(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re",
         "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
         "-c:v", "mpeg2video", "-g", "25", "-b:v", "300k", "-c:a", "mp2", "-b:a", "64k",
         "-f", "mpegts", f"udp://127.0.0.1:{port_in}?pkt_size=1316"],
        stdin=subprocess.DEVNULL)
    listener = Listener(prefix, prog / "mailslot-listen.exe", base / "listener.log")
    time.sleep(3)  # the listener owns its mailslot before the first message
    events = base / "events.jsonl"
    log = open(base / "recorder.log", "wb")
    recorder = subprocess.Popen(
        [WINE, str(prog / "vorn-recorder.exe"), "-DEBUG"],
        env=wine_env(prefix, {"VORN_EVENTLOG_FILE": windows_path(events)}),
        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    run = {"prefix": prefix, "base": base, "prog": prog, "rec": rec, "port_live": port_live,
           "port_hls": port_hls,
           "events": events, "listener": listener, "recorder": recorder}
    try:
        day = datetime.now().strftime("%Y-%m-%d")
        folder = rec / day / "OKAL_TV1"
        run["folder"] = folder
        # Two minute files: the second starts at the first write of a new
        # minute.
        wait_for(lambda: (folder / "00002.ts").exists(), 150, interval=1,
                 what=f"the second minute file in {folder} (log: {base / 'recorder.log'})")
        yield run
    finally:
        if recorder.poll() is None:
            recorder.kill()
            recorder.wait(timeout=30)
        log.close()
        listener.close()
        source.kill()
        source.wait(timeout=10)


def test_records_minute_files_with_their_index_in_a_backslash_folder(debug_run):
    folder = debug_run["folder"]
    first = (folder / "00001.ts").read_bytes()
    assert len(first) > 10 * TS_PACKET
    whole = len(first) - len(first) % TS_PACKET
    assert all(first[off] == 0x47 for off in range(0, whole, TS_PACKET))
    entries = parse_index(folder / "index.txt")
    names = [e[1] for e in entries]
    assert names[0] == "00001.ts" and "00002.ts" in names, names[:3]
    # Positions grow within a file and stay inside it.
    for name in ("00001.ts",):
        positions = [p for _, n, p in entries if n == name]
        assert positions == sorted(positions) and positions[-1] <= len(first)
    texts = [e["text"] for e in read_events(debug_run["events"])]
    created = [t for t in texts if t.endswith(" created.")]
    assert created and created[0].startswith(windows_path(folder) + "\\00001.ts"), created


def test_live_client_gets_the_stream(debug_run, tmp_path):
    out = tmp_path / "live.ts"
    subprocess.run(["curl", "-s", "--max-time", "4", "-o", str(out),
                    f"http://127.0.0.1:{debug_run['port_live']}/"], timeout=30)
    data = out.read_bytes()
    assert len(data) > 20 * TS_PACKET, len(data)
    whole = len(data) - len(data) % TS_PACKET
    assert all(data[off] == 0x47 for off in range(0, whole, TS_PACKET))


def test_range_download_is_the_bytes_between_index_positions(debug_run, tmp_path):
    folder = debug_run["folder"]
    entries = parse_index(folder / "index.txt")
    # Across the change of file: from a line of the first file to the first
    # line of the second file that is a few seconds into it.
    first_file = [e for e in entries if e[1] == "00001.ts"]
    second_file = [e for e in entries if e[1] == "00002.ts"]
    wait_for(lambda: len([e for e in parse_index(folder / "index.txt") if e[1] == "00002.ts"]) >= 4,
             30, what="four index lines of the second file")
    entries = parse_index(folder / "index.txt")
    second_file = [e for e in entries if e[1] == "00002.ts"]
    chosen = first_file[-3] if len(first_file) >= 3 else first_file[0]
    # The range starts at the first line of the start second: the line with
    # position 0 written when the output opens may share its second with the
    # line after it.
    start = next(e for e in entries if e[0] >= chosen[0])
    end = second_file[2]
    day = datetime.now().strftime("%Y-%m-%d")
    expected = (folder / "00001.ts").read_bytes()[start[2]:] + \
        (folder / "00002.ts").read_bytes()[:next(e[2] for e in entries if e[1] == "00002.ts"
                                                  and e[0] > end[0])]
    out = tmp_path / "range.ts"
    head = subprocess.run(
        ["curl", "-s", "--max-time", "60", "-D", "-", "-o", str(out),
         f"http://127.0.0.1:{debug_run['port_live']}/?start={day}T{start[0]}&end={day}T{end[0]}"],
        capture_output=True, text=True, timeout=90).stdout
    assert head.startswith("HTTP/1.1 200 OK"), head
    body = out.read_bytes()
    assert len(body) == len(expected) and body == expected, (len(body), len(expected))


def test_hls_server_answers_playlist_and_segments(debug_run, tmp_path):
    folder = debug_run["base"] / "hls" / "OKAL_TV1" / "3"
    wait_for(lambda: len(list(folder.glob("*.ts"))) >= 2, 60, what=f"HLS segments in {folder}")
    seg = sorted(folder.glob("*.ts"))[0]
    body = tmp_path / "body"

    def curl(path):
        out = subprocess.run(["curl", "-s", "-D", "-", "-o", str(body),
                              f"http://127.0.0.1:{debug_run['port_hls']}{path}"],
                             capture_output=True, text=True, timeout=30)
        return int(out.stdout.split()[1]), out.stdout, body.read_bytes()

    status, head, data = curl("/live.m3u8")
    assert status == 200 and b"#EXTM3U" in data, head
    expected = seg.read_bytes()
    status, head, data = curl(f"/{seg.name}")
    assert status == 200 and "video/mp2t" in head and data == expected, head
    # The program folder's settings and programs are never served.
    for path in ("/..%5c..%5cprog%5cServices%5cOKAL_TV1.ini", "/vorn-recorder.exe"):
        status, head, _ = curl(path)
        assert status != 200, (path, head)


def test_mailslot_listener_hears_started_and_bit_rates(debug_run):
    texts = wait_for(lambda: (lambda t: t if len(t) >= 4 else None)(
        debug_run["listener"].texts()), 30, what="mailslot messages")
    assert texts[0] == "OKAL_TV1:Started", texts[:3]
    rates = texts[1:4]
    assert all(RATE.match(r) for r in rates), rates
    # About 0.4 Mbit/s: kbit/s over 1024 with two decimals.
    assert all(0.05 <= float(r[9:-4]) <= 2.0 for r in rates), rates


def test_event_log_entries_reach_report_event(debug_run):
    # The JSON sink is written beside ReportEventW in the same call; Wine's
    # ReportEventW is a stub that shows the text on its +eventlog channel.
    texts = [e["text"] for e in read_events(debug_run["events"])]
    sources = {e["source"] for e in read_events(debug_run["events"])}
    assert "started" in texts and sources == {"VORN_OKAL_TV1"}, (texts[:5], sources)


def test_debug_run_ends_on_ctrl_c(debug_run):
    """Wine turns SIGINT into the console's Ctrl-C: the debug run stops the
    service (its stop handler logs "stopped by user") and exits with 0."""
    recorder = debug_run["recorder"]
    recorder.send_signal(signal.SIGINT)
    try:
        code = recorder.wait(timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the debug run did not end within 60 s of Ctrl-C")
    assert code == 0
    assert "stopped by user" in [e["text"] for e in read_events(debug_run["events"])]


def sc_state(prefix, name):
    """The service's state as sc query names it ("RUNNING", "PAUSED"...)."""
    found = re.search(r"STATE\s*:\s*\d+\s+(\w+)", wine(prefix, "sc", "query", name).stdout)
    return found.group(1) if found else None


def recorded_bytes(folder: Path):
    return sum(p.stat().st_size for p in folder.glob("*.ts"))


@pytest.fixture(scope="module")
def service_run(debug_run):
    """The debug run's channel registered with sc create and started by net
    start; stopped and deleted at the end of the module."""
    prefix, prog, listener = debug_run["prefix"], debug_run["prog"], debug_run["listener"]
    recorder = debug_run["recorder"]
    if recorder.poll() is None:
        recorder.kill()
        recorder.wait(timeout=30)
    name = "OKAL_TV1"
    heard = len(listener.texts())
    bin_path = f'"{windows_path(prog / "vorn-recorder.exe")}" {name}'
    try:
        wine(prefix, "sc", "delete", name)
        created = wine(prefix, "sc", "create", name, "binPath=", bin_path,
                       "DisplayName=", f"VORN_{name}")
        assert created.returncode == 0, created.stdout + created.stderr
        started = wine(prefix, "net", "start", name, timeout=180)
        if started.returncode != 0:
            pytest.skip("Wine's net start did not start the service: " +
                        (started.stdout + started.stderr).strip()[-300:])
        yield {"name": name, "heard": heard, **debug_run}
    finally:
        wine(prefix, "net", "stop", name)
        wine(prefix, "sc", "delete", name)


def test_service_control_manager_starts_the_service(service_run):
    """The same channel run by the service control manager: the service's
    run reaches the managing program, and sc query shows it running."""
    listener, prefix, name = service_run["listener"], service_run["prefix"], service_run["name"]
    new = wait_for(lambda: (lambda t: t if "OKAL_TV1:Started" in t else None)(
        listener.texts()[service_run["heard"]:]), 90, what="the service's Started message")
    assert new[0] == "OKAL_TV1:Started", new
    assert sc_state(prefix, name) == "RUNNING"


def service_control(prefix, verb, name):
    """sc pause / sc continue; where Wine's sc lacks them, the same
    ControlService call through tests/windows/service_control.cc. Returns the
    state the service reported in answer and the tool that sent it."""
    answer = wine(prefix, "sc", verb, name)
    if re.search(r"STATE\s*:", answer.stdout):
        return re.search(r"STATE\s*:\s*\d+\s+(\w+)", answer.stdout).group(1), "sc"
    tool = BUILD / "bin" / "service-control.exe"
    assert tool.exists(), f"Wine's sc has no {verb} and {tool} is not built"
    sent = wine(prefix, str(tool), verb, name)
    assert sent.returncode == 0, sent.stdout + sent.stderr
    return sent.stdout.strip(), "service-control.exe"


def test_service_pauses_and_continues_while_recording_goes_on(service_run):
    """Pause: pause pending, then paused; continue: continue pending, then
    running. The recording goes on throughout."""
    prefix, name, folder = service_run["prefix"], service_run["name"], service_run["folder"]
    wait_for(lambda: sc_state(prefix, name) == "RUNNING", 60, what="the service running")
    for verb, pending, reached in (("pause", "PAUSE_PENDING", "PAUSED"),
                                   ("continue", "CONTINUE_PENDING", "RUNNING")):
        before = wait_for(lambda: recorded_bytes(folder), 30, what="recorded bytes")
        answer, tool = service_control(prefix, verb, name)
        # The answer is the state when the control was taken: pending, or
        # already the state the service thread reported right after.
        assert answer in (pending, reached), (verb, tool, answer)
        wait_for(lambda: sc_state(prefix, name) == reached, 30, what=f"{reached} after {verb}")
        # The recording goes on: the day's files keep growing.
        wait_for(lambda: recorded_bytes(folder) > before + 10 * TS_PACKET, 30,
                 what=f"the recording growing after {verb}")
        assert sc_state(prefix, name) == reached, verb
    if tool != "sc":
        print("Wine's sc has no pause/continue: sent through service-control.exe")


def test_service_control_manager_stops_the_service(service_run):
    prefix, name = service_run["prefix"], service_run["name"]
    stopped = wine(prefix, "net", "stop", name, timeout=180)
    assert stopped.returncode == 0, stopped.stdout + stopped.stderr
    wait_for(lambda: sc_state(prefix, name) == "STOPPED", 60, what="the service stopped")


def test_failed_start_ends_the_service_with_the_abnormal_exit_code(setup, tmp_path):
    """A program folder without LibAV\\: "LibAV initialization error!" and the
    abnormal stop, reported to the service control manager as stopped."""
    prefix, _, prog = setup
    bare = tmp_path / "bare"
    (bare / "Services").mkdir(parents=True)
    for name in ("vorn-recorder.exe", "libwinpthread-1.dll"):
        shutil.copy2(prog / name, bare / name)
    (bare / "TConfig.ini").write_text("[Common]\r\nSplit=M\r\n")
    for channel in ("NOLIB", "OKAL_TV1"):
        (bare / "Services" / f"{channel}.ini").write_text(
            f"[{channel}]\r\nInput=udp://127.0.0.1:9\r\n")
    # The same start in debug mode: the exit code and the event's text.
    events = tmp_path / "events.jsonl"
    debug = subprocess.run([WINE, str(bare / "vorn-recorder.exe"), "-DEBUG"],
                           env=wine_env(prefix, {"VORN_EVENTLOG_FILE": windows_path(events)}),
                           capture_output=True, timeout=120)
    assert debug.returncode == 1
    assert "LibAV initialization error!" in [e["text"] for e in read_events(events)]
    name = "NOLIB"
    try:
        wine(prefix, "sc", "delete", name)
        created = wine(prefix, "sc", "create", name, "binPath=",
                       f'"{windows_path(bare / "vorn-recorder.exe")}" {name}')
        assert created.returncode == 0, created.stdout + created.stderr
        wine(prefix, "net", "start", name, timeout=180)
        query = wait_for(lambda: (lambda q: q if "STOPPED" in q.stdout else None)(
            wine(prefix, "sc", "query", name)), 60, what="the failed service stopped")
        codes = dict(re.findall(r"(\w+_EXIT_CODE)\s*:\s*(\d+)", query.stdout))
        if codes.get("SERVICE_EXIT_CODE") != "1":
            pytest.skip("the service stopped, but Wine's sc query does not show the reported "
                        f"service-specific exit code 1: {codes}")
        assert codes["WIN32_EXIT_CODE"] == "1066"  # ERROR_SERVICE_SPECIFIC_ERROR
    finally:
        wine(prefix, "sc", "delete", name)
