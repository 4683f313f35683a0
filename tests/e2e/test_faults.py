"""Faults an unattended recorder meets: a source that goes away and comes
back, the recorder killed outright, a full disk, clients that stall or never
speak, malformed requests and paths that try to leave the served folders.
Each test is bounded in time; the recorder must keep serving throughout."""

import os
import random
import re
import signal
import socket
import subprocess
import time
from datetime import datetime
from pathlib import Path
from types import SimpleNamespace

import pytest

from conftest import (INDEX_LINE, Listener, ProgramFolder, UdpSource, faketime_env, fetch_metrics,
                      free_port, ini_text, make_ts, parse_index, remove_faketime_shm, wait_for)

INDEX_RE = re.compile(INDEX_LINE)
COMMON = ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}})
FAKE_DAY = "2026-12-15"
SECRET = b"vorn-secret-outside-the-served-folders"


@pytest.fixture(scope="module")
def loop_ts(media_dir):
    return make_ts(media_dir / "faults_loop.ts", seconds=10)


def recording_files(folder):
    return sorted(folder.glob("*.ts"))


def check_index_lines(folder, complete):
    """Every complete line parses and points inside its file; returns them."""
    index = folder / "index.txt"
    raw = index.read_bytes().decode("utf-8")
    entries, tail = parse_index(index)
    if complete:
        assert tail == "", repr(tail)
    for line in raw.split("\n")[:-1]:
        assert INDEX_RE.match(line), repr(line)
    for t, name, pos in entries:
        assert (folder / name).is_file(), (t, name)
        assert 0 <= pos <= (folder / name).stat().st_size, (t, name, pos)
    return entries


def settled_sizes(folder, quiet=1.5, timeout=20):
    """The recording's total size once it has stopped growing for `quiet` s."""
    last, since = None, time.monotonic()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        size = sum(p.stat().st_size for p in recording_files(folder))
        if size != last:
            last, since = size, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return size
        time.sleep(0.2)
    raise AssertionError("the recording kept growing after its input stopped")


def http_exchange(port, payload, timeout=10.0, limit=1 << 16):
    """Sends raw bytes, returns what came back until close, `limit` bytes or
    the timeout (then None marks a connection still open and silent)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(payload)
        except (BrokenPipeError, ConnectionResetError):
            pass
        data = bytearray()
        deadline = time.monotonic() + timeout
        while len(data) < limit and time.monotonic() < deadline:
            s.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                chunk = s.recv(1 << 16)
            except socket.timeout:
                return bytes(data) if data else None
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
        return bytes(data)


def status_of(answer):
    m = re.match(rb"HTTP/1\.[01] (\d{3}) ", answer or b"")
    return int(m.group(1)) if m else None


def live_bytes(port, seconds, path="/"):
    """Bytes of the live stream a reading client receives in `seconds`."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        got, deadline = 0, time.monotonic() + seconds
        while time.monotonic() < deadline:
            s.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                chunk = s.recv(1 << 16)
            except socket.timeout:
                break
            if not chunk:
                break
            got += len(chunk)
        return got


def timed_metrics(port):
    started = time.monotonic()
    values = fetch_metrics(port, timeout=10)
    return values, time.monotonic() - started


# ------------------------------------------------ one channel fed over UDP

@pytest.fixture(scope="module")
def channel(tmp_path_factory, loop_ts):
    root = tmp_path_factory.mktemp("faults")
    program = ProgramFolder(root / "prog")
    ports = SimpleNamespace(udp=free_port(socket.SOCK_DGRAM), live=free_port(), hls=free_port(),
                            metrics=free_port())
    temp = root / "temp"
    temp.mkdir()
    (root / "secret.ts").write_bytes(SECRET)
    (root / "secret.m3u8").write_bytes(SECRET)
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": f"udp://127.0.0.1:{ports.udp}", "Monitoring": ports.metrics},
        "1": {"Protocol": 1, "Stream": ports.live, "Ext": 1, "Record": f"{root}/rec/#Date/#TVName/",
              "Codec": "-c copy -f mpegts"},
        "3": {"Protocol": 3, "Stream": ports.hls, "Record": f"{root}/hls/#TVName/index.m3u8",
              "Codec": "-c copy -f hls -hls_time 2 -hls_list_size 5"},
    }))
    source = UdpSource(loop_ts, ports.udp)
    source.start()
    env = faketime_env(f"{FAKE_DAY} 09:10:00")
    env["Temp"] = str(temp)
    proc = program.start("-DEBUG", extra_env=env)
    ch = SimpleNamespace(root=root, program=program, ports=ports, source=source, temp=temp,
                         folder=root / "rec" / FAKE_DAY / "OKAL_TV1",
                         hls=root / "hls" / "OKAL_TV1")
    wait_for(lambda: (ch.folder / "00001.ts").exists() and
             (ch.folder / "00001.ts").stat().st_size > 50_000, 40, what="the first recording")
    wait_for(lambda: list(ch.hls.glob("*.ts")), 40, what="an HLS segment")
    yield ch
    source.kill()
    program.stop(signal.SIGINT)
    remove_faketime_shm(proc.pid)


def assert_serving(ch):
    """A normal live client and a metrics scrape are served promptly."""
    assert live_bytes(ch.ports.live, 3) > 20_000
    values, took = timed_metrics(ch.ports.metrics)
    assert values["running"] == 1
    assert took < 3.0, took
    assert ch.program.proc.poll() is None


def test_input_killed_and_restarted_recording_resumes_and_accounts_for_every_byte(channel):
    log, folder = channel.program.event_log, channel.folder
    runs = lambda: log.count(lambda e: e["text"] == "started")  # noqa: E731
    first_runs = runs()
    # Short outages, within the input's read timeout: the run rides them out.
    for _ in range(2):
        channel.source.kill()
        time.sleep(2)
        size = sum(p.stat().st_size for p in recording_files(folder))
        channel.source.start()
        wait_for(lambda: sum(p.stat().st_size for p in recording_files(folder)) > size + 50_000,
                 20, what="the recording to grow again")
    # A long one: the run ends, the next one waits for the source.
    channel.source.kill()
    log.wait(lambda e: e["text"].startswith("Encoder terminated!"), 30, what="the end of a run")
    channel.source.start()
    wait_for(lambda: runs() > first_runs, 30, what="a new run")
    wait_for(lambda: len(recording_files(folder)) >= 2 and
             recording_files(folder)[-1].stat().st_size > 50_000, 30, what="the next file")

    names = [p.name for p in recording_files(folder)]
    assert names == [f"{n:05d}.ts" for n in range(1, len(names) + 1)]
    entries = check_index_lines(folder, complete=False)
    assert {n for _, n, _ in entries} == set(names)
    # Each file's lines start at 0 and never go back.
    for name in names:
        positions = [pos for _, n, pos in entries if n == name]
        assert positions[0] == 0 and positions == sorted(positions), name

    # Everything the recorder counted as recorded is in the files, exactly.
    channel.source.kill()
    on_disk = settled_sizes(folder)
    values = fetch_metrics(channel.ports.metrics)
    assert values["record_in_byte"] == on_disk
    assert all(p.stat().st_size % 188 == 0 for p in recording_files(folder))
    channel.source.start()
    wait_for(lambda: sum(p.stat().st_size for p in recording_files(folder)) > on_disk, 30,
             what="recording after the restart")


def test_bit_rate_message_keeps_coming_through_an_input_stall(channel):
    listener = Listener(channel.program.mailslot_dir)
    try:
        wait_for(lambda: len(rate_messages(listener)) >= 2, 20, what="bit-rate messages")
        channel.source.kill()
        stalled_at = time.monotonic()
        time.sleep(5)
        channel.source.start()
        during = [(t, text) for t, text in rate_messages(listener) if t > stalled_at + 1.5]
        gaps = [b[0] - a[0] for a, b in zip(during, during[1:])]
        # About one a second; generous bounds for a loaded machine.
        assert len(during) >= 3, during
        assert max(gaps) < 2.5, gaps
        # The figure is the output's bytes over its duration: it holds still.
        assert len({text for _, text in during}) == 1, during
        assert not [t for t in listener.texts() if t.startswith("Encoder terminated!")]
    finally:
        listener.close()


def rate_messages(listener):
    return [(t, text) for t, text in listener.timed_texts() if text.rstrip("\r").endswith("mbps")]


def test_stalled_client_and_idle_connections_do_not_hold_up_others(channel):
    stalled = socket.create_connection(("127.0.0.1", channel.ports.live))
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stalled.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    idle = []
    try:
        # The metrics server holds 64 connections at most: idle ones stay under that.
        targets = (channel.ports.live, channel.ports.hls)
        for i in range(1000):
            idle.append(socket.create_connection(("127.0.0.1", targets[i % 2]), timeout=10))
        for _ in range(40):
            idle.append(socket.create_connection(("127.0.0.1", channel.ports.metrics), timeout=10))
        time.sleep(1)
        for _ in range(2):
            assert_serving(channel)
        hls = http_exchange(channel.ports.hls,
                            b"GET /x.m3u8 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        assert status_of(hls) == 200 and b"#EXTM3U" in hls
    finally:
        for s in idle:
            s.close()
        stalled.close()
    # The stalled client counted while it was there; all gone, the count drops.
    wait_for(lambda: fetch_metrics(channel.ports.metrics)["stream_active_connections"] == 0, 20,
             what="connections released")


BIG_HEADER = b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n"
MALFORMED = {
    "garbage": b"\x00\xff\x13garbage\r\n\r\n",
    "binary flood": bytes(random.Random(7).randrange(256) for _ in range(64 * 1024)),
    "one megabyte header": BIG_HEADER,
    "no version": b"GET /\r\n\r\n",
    "bad version": b"GET / HTTP/9.7\r\nHost: x\r\n\r\n",
    "huge request line": b"GET /" + b"x" * (256 * 1024) + b" HTTP/1.1\r\n\r\n",
    "bad content length": b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
    "header without colon": b"GET / HTTP/1.1\r\nHost x\r\n\r\n",
    "bare LF and NUL": b"GET /\x00 HTTP/1.1\nHost: x\n\n",
}


@pytest.mark.parametrize("case", MALFORMED, ids=list(MALFORMED))
def test_malformed_requests_are_refused_and_the_servers_go_on(channel, case):
    for port in (channel.ports.live, channel.ports.hls, channel.ports.metrics):
        answer = http_exchange(port, MALFORMED[case], timeout=8, limit=4096)
        # Refused with an error status or a closed connection; never a
        # stream, never a silent connection held open.
        assert answer is not None, (case, port)
        assert status_of(answer) in (None, 400, 404, 405, 413, 414, 431, 500, 505), \
            (case, port, answer[:200])
        if status_of(answer) is None:
            assert len(answer) == 0 or not answer.startswith(b"HTTP/"), (case, port)
    assert_serving(channel)


def test_slow_loris_heads_do_not_block_other_clients(channel):
    partial = []
    try:
        for port in (channel.ports.live, channel.ports.hls, channel.ports.metrics):
            for _ in range(20):
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ")
                partial.append(s)
        for i in range(3):
            for s in partial:
                try:
                    s.sendall(b"a")
                except OSError:
                    pass  # closed by the server: also fine
            assert_serving(channel)
    finally:
        for s in partial:
            s.close()


# Names asked of the HLS server that must never reach a file outside its folder.
TRAVERSAL = [
    "../secret.ts", "../../secret.ts", "..%2fsecret.ts", "%2e%2e/secret.ts",
    "%2e%2e%2fsecret.ts", "%2E%2E%2F%2E%2E%2Fsecret.ts", "..%5csecret.ts", "..\\secret.ts",
    "//etc/passwd", "/etc/passwd", "%2fetc%2fpasswd", "C:/etc/passwd", "C:\\secret.ts",
    "....//secret.ts", "..;/secret.ts", "secret.ts%00.m3u8", "%00../../secret.ts",
    "../secret.m3u8%00.ts", "..%252fsecret.ts", "a/../../secret.ts",
    "x" * 5000 + ".ts", "../" * 200 + "etc/passwd",
]


def test_hls_paths_never_leave_the_served_folders(channel):
    for name in TRAVERSAL:
        for prefix in ("/", "/hls/", "//"):
            request = (f"GET {prefix}{name} HTTP/1.1\r\nHost: x\r\n"
                       f"Connection: close\r\n\r\n").encode()
            answer = http_exchange(channel.ports.hls, request, timeout=8, limit=1 << 20)
            assert answer is not None, name
            assert SECRET not in answer, name
            assert b"root:x:0:0" not in answer, name
    assert_serving(channel)


FORMATS = ["../../x", "a/b", "..", "../secret", "..\\..\\x", "C:x", "%2e%2e%2fx", "ts%00/../x"]


def test_time_shift_format_never_names_a_path_outside(channel):
    before = {p for p in channel.root.rglob("*")}
    day = f"{FAKE_DAY}T09:10:01"
    for fmt in FORMATS:
        for query in (f"start={day}&format={fmt}",
                      f"start={day}&end={FAKE_DAY}T09:10:05&format={fmt}"):
            answer = http_exchange(channel.ports.live,
                                   f"GET /?{query} HTTP/1.1\r\nHost: x\r\n\r\n".encode(),
                                   timeout=3, limit=1 << 20)
            assert SECRET not in (answer or b""), query
    time.sleep(0.5)
    new = {p for p in channel.root.rglob("*")} - before
    # Range downloads make no temporary files: nothing appears in the
    # temporary folder either.
    allowed = (channel.folder, channel.hls, channel.root / "prog")
    outside = [p for p in new if not any(p == a or a in p.parents for a in allowed)]
    assert outside == [], outside
    assert_serving(channel)


# ------------------------------------------------------------ kill -9

def test_kill_at_random_moments_keeps_files_and_index_and_ranges_span_runs(program, tmp_path,
                                                                           loop_ts):
    port = free_port()
    folder_of = lambda: tmp_path / "rec" / datetime.now().strftime("%Y-%m-%d") / "OKAL_TV1"  # noqa
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1", ini_text({
        # The range below is compared with the index's byte positions.
        "OKAL_TV1": {"Input": loop_ts, "ArchiveStart": "exact"},
        "1": {"Protocol": 1, "Stream": port, "Ext": 1, "Record": f"{tmp_path}/rec/#Date/#TVName/",
              "Codec": "-c copy -f mpegts"},
    }))
    rnd = random.Random(int(time.time()))
    kills = 3
    for run in range(1, kills + 2):
        program.start("-DEBUG")
        folder = folder_of()
        wait_for(lambda: len(recording_files(folder)) >= run and
                 recording_files(folder)[-1].stat().st_size > 0, 30, what=f"file of run {run}")
        if run <= kills:
            time.sleep(rnd.uniform(0.3, 3.0))
            program.kill()
            check_index_lines(folder, complete=False)
    folder = folder_of()
    last_seconds = lambda: sorted({t for t, n, _ in parse_index(folder / "index.txt")[0]  # noqa
                                   if n == recording_files(folder)[-1].name})
    wait_for(lambda: len(last_seconds()) >= 3, 20, what="index lines of the last run")

    names = [p.name for p in recording_files(folder)]
    assert names == [f"{n:05d}.ts" for n in range(1, kills + 2)]
    for p in recording_files(folder):
        data = p.read_bytes()
        whole = len(data) - len(data) % 188
        assert all(data[o] == 0x47 for o in range(0, whole, 188)), p
    entries = check_index_lines(folder, complete=False)
    assert {n for _, n, _ in entries} == set(names)

    # A range from the first run's first second into the last run: up to the
    # first line after its end. (The end is a later second than the last
    # file's first line: a range whose end second is the one a file starts
    # in stops at that file's start.)
    start_t, end_t = entries[0][0], last_seconds()[-2]
    s_name, s_pos = entries[0][1], entries[0][2]
    _, e_name, e_pos = next(e for e in entries if e[0] > end_t)
    day = folder.parent.name
    answer = http_exchange(port, f"GET /?start={day}T{start_t}&end={day}T{end_t} HTTP/1.1\r\n"
                           f"Host: x\r\n\r\n".encode(), timeout=30, limit=1 << 30)
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 OK"), head
    spanned = names[names.index(s_name): names.index(e_name) + 1]
    assert len(spanned) >= 2, (start_t, end_t, entries)
    expected = b"".join(
        (folder / n).read_bytes()[s_pos if n == s_name else 0:
                                  e_pos if n == e_name else None] for n in spanned)
    assert len(body) == len(expected)
    assert body == expected


# ------------------------------------------------------------ full disk

def mount_tmpfs(path, size):
    path.mkdir(parents=True, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here ({result.stderr.strip() or 'not permitted'})")


def test_full_disk_keeps_live_clients_and_recording_resumes_with_space(program, tmp_path,
                                                                       media_dir):
    fast = make_ts(media_dir / "faults_fast.ts", seconds=20, extra=("-b:v", "3M"))
    rec = tmp_path / "rec"
    mount_tmpfs(rec, "2m")
    try:
        port, monitoring = free_port(), free_port()
        program.write_common(COMMON)
        program.write_channel("OKAL_TV1", ini_text({
            "OKAL_TV1": {"Input": fast, "Monitoring": monitoring},
            "1": {"Protocol": 1, "Stream": port, "Ext": 1, "Record": f"{rec}/#Date/#TVName/",
                  "Codec": "-c copy -f mpegts"},
        }))
        program.start("-DEBUG")
        log = program.event_log
        log.wait(lambda e: e["text"].startswith("Error on write file : "), 40,
                 what="the write error")
        errors = [e for e in log.entries() if e["text"].startswith("Error on write")]
        assert all(e["type"] == 1 for e in errors)
        # Full disk: the live stream and the metrics go on.
        assert live_bytes(port, 3) > 100_000
        assert fetch_metrics(monitoring)["running"] == 1
        assert program.proc.poll() is None

        # Space returns (an open file's blocks are only freed at its close,
        # so the disk is made bigger rather than emptied).
        subprocess.run(["mount", "-o", "remount,size=64m", str(rec)], check=True)
        log.wait(lambda e: e["text"].startswith("File written again : "), 30,
                 what="the recovery")
        folder = next(rec.glob("*/OKAL_TV1"))
        wait_for(lambda: sum(p.stat().st_size for p in folder.glob("*.ts")) > 200_000, 30,
                 what="recording after the space returned")
        texts = log.texts()
        if any(t.startswith("Error on write index : ") for t in texts):
            log.wait(lambda e: e["text"].startswith("Index written again : "), 20,
                     what="the index recovery")
        assert program.proc.poll() is None
        assert program.stop(signal.SIGINT) == 0
    finally:
        program.stop(signal.SIGKILL)
        subprocess.run(["umount", "-l", str(rec)], check=False)
