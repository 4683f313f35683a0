"""What the recorder leaves on disk for output 1: MPEG-TS files cut by the wall
clock and numbered per folder, the per-second index beside them, the metrics
that count them, and what survives a crash."""

import re
import signal
import socket
import subprocess
import time
from pathlib import Path
from types import SimpleNamespace

import pytest

from conftest import (INDEX_LINE, ProgramFolder, UdpCapture, ffprobe_json, fetch_metrics,
                      free_port, faketime_env, ini_text, make_ts, parse_index,
                      remove_faketime_shm, ts_sync_errors, wait_for)

TERMINATED = "Encoder terminated!\r\n"
INDEX_RE = re.compile(INDEX_LINE)


def common(split="H"):
    return ini_text({"Common": {"Split": split, "DailyFolder": "yyyy-mm-dd"}})


def channel_text(input_path, record, monitoring=None, udp_port=None):
    own = {"Input": input_path}
    if monitoring:
        own["Monitoring"] = monitoring
    sections = {
        "OKAL_TV1": own,
        "1": {"Protocol": 1, "Stream": free_port(), "Ext": 1, "Record": record,
              "Codec": "-c copy -f mpegts"},
    }
    if udp_port:
        sections["2"] = {"Protocol": 0, "Stream": f"127.0.0.1:{udp_port}?pkt_size=1316",
                         "Codec": "-c copy -f mpegts"}
    return ini_text(sections)


def created_paths(log):
    return [Path(t[: -len(" created.")]) for t in log.texts() if t.endswith(" created.")]


def check_index(folder, complete=True):
    """Checks index.txt against the files of its folder; returns its entries.
    With complete=False the last line may be cut (a process that was killed)."""
    index = folder / "index.txt"
    raw = index.read_bytes().decode("utf-8")
    entries, tail = parse_index(index)
    if complete:
        assert tail == "", f"unterminated last line {tail!r}"
    for line in raw.split("\n")[:-1]:
        assert INDEX_RE.match(line), repr(line)
    last = {}
    for t, name, pos in entries:
        assert (folder / name).exists(), name
        assert pos <= (folder / name).stat().st_size, (t, name, pos)
        assert pos >= last.get(name, 0), (t, name, pos)
        last[name] = pos
    return entries


def check_ts_file(path, whole=True):
    if whole:
        assert path.stat().st_size % 188 == 0, path
    assert path.read_bytes()[:1] == b"\x47", path
    assert ts_sync_errors(path) == [], path
    info = ffprobe_json(path)
    assert info["format"]["format_name"] == "mpegts"
    assert {s["codec_name"] for s in info["streams"]} == {"h264", "aac"}


# ------------------------------------------------------- one channel, running

@pytest.fixture(scope="module")
def recording(tmp_path_factory, short_ts):
    root = tmp_path_factory.mktemp("recording")
    program = ProgramFolder(root / "prog")
    monitoring = free_port()
    program.write_common(common())
    program.write_channel("OKAL_TV1", channel_text(short_ts, f"{root}/rec/#Date/#TVName/",
                                                   monitoring=monitoring))
    # A faked clock far from any full hour keeps the numbering to the runs.
    proc = program.start("-DEBUG", extra_env=faketime_env("2026-12-15 09:10:00"))
    yield SimpleNamespace(root=root, program=program, monitoring=monitoring)
    program.stop(signal.SIGINT)
    remove_faketime_shm(proc.pid)


def sample_while_recording(port, after=None):
    """A metrics sample taken while a run records (and past `after`)."""
    def sample():
        try:
            m = fetch_metrics(port)
        except subprocess.CalledProcessError:
            return None  # not listening yet
        if m.get("running") != 1 or "record_in_byte" not in m:
            return None
        if after and m["input_in_byte"] <= after["input_in_byte"]:
            return None
        return m
    return wait_for(sample, 40, interval=0.3, what="a metrics sample while recording")


def test_metrics_count_input_and_recorded_bytes(recording):
    first = sample_while_recording(recording.monitoring)
    time.sleep(1.0)
    second = sample_while_recording(recording.monitoring, after=first)

    on_disk = sum(p.stat().st_size for p in
                  (recording.root / "rec" / "2026-12-15" / "OKAL_TV1").glob("*.ts"))

    assert second["input_in_byte"] > first["input_in_byte"]
    assert second["record_in_byte"] > first["record_in_byte"]
    # Output 1 is recorded whole: what came in went to the files. A chunk
    # (some 36 kB here) may land between two readings.
    chunk = 64 * 1024
    assert abs(second["record_in_byte"] - second["input_in_byte"]) <= chunk
    assert 0 <= on_disk - second["record_in_byte"] <= chunk
    assert second["stream_active_connections"] == 0


def test_recording_files_are_mpegts_and_the_index_maps_them(recording):
    log = recording.program.event_log
    wait_for(lambda: log.count(lambda e: e["text"].startswith(TERMINATED)) >= 2, 60,
             what="two ended runs")
    files = created_paths(log)
    folder = files[0].parent
    assert folder == recording.root / "rec" / "2026-12-15" / "OKAL_TV1"
    assert [f.name for f in files[:2]] == ["00001.ts", "00002.ts"]

    for path in files[:2]:  # closed at the end of their runs
        check_ts_file(path)
    entries = check_index(folder)
    names = [name for _, name, _ in entries]
    assert set(files[:2]) <= {folder / n for n in names}
    # Each run starts its file with a position-0 line; the file's later
    # lines carry growing positions, at most one line a second.
    for name in ("00001.ts", "00002.ts"):
        lines = [(t, pos) for t, n, pos in entries if n == name]
        assert lines[0][1] == 0
        assert len(lines) >= 3
        times = [t for t, _ in lines[1:]]
        assert len(times) == len(set(times)), lines


# ------------------------------------------------------- wall-clock boundaries

@pytest.fixture(scope="module")
def long_ts(media_dir):
    return make_ts(media_dir / "long.ts", seconds=30)


# Runs that cross a boundary of the wall clock within one encoder run:
# (split mode, faked start, first file, second file, first time of the second).
BOUNDARIES = {
    "full hour": ("H", "2026-12-15 13:59:53", "2026-12-15/OKAL_TV1/00001.ts",
                  "2026-12-15/OKAL_TV1/00002.ts", "14:00:00"),
    "midnight": ("H", "2026-12-15 23:59:53", "2026-12-15/OKAL_TV1/00001.ts",
                 "2026-12-16/OKAL_TV1/00001.ts", "00:00:00"),
    "minute": ("M", "2026-12-15 10:15:53", "2026-12-15/OKAL_TV1/00001.ts",
               "2026-12-15/OKAL_TV1/00002.ts", "10:16:00"),
}


@pytest.mark.parametrize("case", BOUNDARIES, ids=list(BOUNDARIES))
def test_a_new_file_starts_when_the_clock_crosses_the_boundary(program, long_ts, tmp_path, case):
    split, start, first_rel, second_rel, boundary = BOUNDARIES[case]
    rec = tmp_path / "rec"
    first, second = rec / first_rel, rec / second_rel
    program.write_common(common(split))
    program.write_channel("OKAL_TV1", channel_text(long_ts, f"{rec}/#Date/#TVName/"))
    proc = program.start("-DEBUG", extra_env=faketime_env(start))
    try:
        log = program.event_log
        log.wait(lambda e: e["text"] == f"{second} created.", 40, what=f"{second_rel} created")
        # Lines for the new file come with its writes, one a second.
        wait_for(lambda: sum(1 for _, n, _ in parse_index(second.parent / "index.txt")[0]
                             if n == second.name) >= 2, 20, what="index lines of the new file")
        program.stop(signal.SIGINT)
    finally:
        remove_faketime_shm(proc.pid)

    texts = log.texts()
    assert created_paths(log)[:2] == [first, second]
    # One run crossed the boundary: no end of run before the new file.
    assert not any(t.startswith(TERMINATED)
                   for t in texts[: texts.index(f"{second} created.")])

    for path in (first, second):
        check_ts_file(path)
    old = check_index(first.parent)
    new = check_index(second.parent)
    before = [(t, pos) for t, n, pos in old if n == first.name]
    after = [(t, pos) for t, n, pos in new if n == second.name]
    assert before[0][1] == 0
    # Both sides of the boundary, within the minute the run crossed it in.
    assert all(t[:7] == start[11:18] for t, _ in before), before
    assert all(t[:6] == boundary[:6] for t, _ in after), after
    # The new file's first line is written with its first chunk, not at 0.
    assert after[0][0] in (boundary, boundary[:-1] + "1") and after[0][1] > 0, after
    if first.parent != second.parent:
        # A new day: its own index, numbering from 00001 again.
        assert {n for _, n, _ in new} == {"00001.ts"}
        assert {n for _, n, _ in old} == {"00001.ts"}


def test_a_split_mode_other_than_h_or_m_never_cuts_a_run(program, long_ts, tmp_path):
    folder = tmp_path / "rec" / "2026-12-15" / "OKAL_TV1"
    program.write_common(common("h"))  # the modes are case-sensitive
    program.write_channel("OKAL_TV1", channel_text(long_ts, f"{tmp_path}/rec/#Date/#TVName/"))
    proc = program.start("-DEBUG", extra_env=faketime_env("2026-12-15 13:59:55"))
    try:
        wait_for(lambda: (folder / "index.txt").exists() and
                 any(t.startswith("14:00:0") for t, _, _ in
                     parse_index(folder / "index.txt")[0][-1:]), 30, what="writes past 14:00")
        program.stop(signal.SIGINT)
    finally:
        remove_faketime_shm(proc.pid)

    assert created_paths(program.event_log) == [folder / "00001.ts"]
    times = {t[:2] for t, n, _ in check_index(folder) if n == "00001.ts"}
    assert times == {"13", "14"}


# Recording templates and the first file each gives, on 2026-12-15
# (1405-09-24 in the Solar Hijri calendar).
TEMPLATES = {
    "solar hijri date": ("#ShamsiDate/#TVName/", "1405-09-24/OKAL_TV1/00001.ts"),
    "output and channel": ("#Date/#CodecID/#TVName/", "2026-12-15/1/OKAL_TV1/00001.ts"),
    "no final separator": ("#Date", "2026-12-15OKAL_TV1/00001.ts"),
}


@pytest.mark.parametrize("case", TEMPLATES, ids=list(TEMPLATES))
def test_the_template_places_the_recording(program, short_ts, tmp_path, case):
    template, relative = TEMPLATES[case]
    program.write_common(common())
    program.write_channel("OKAL_TV1", channel_text(short_ts, f"{tmp_path}/rec/{template}"))
    proc = program.start("-DEBUG", extra_env=faketime_env("2026-12-15 11:30:00"))
    try:
        path = wait_for(lambda: created_paths(program.event_log), 30, what="a file")[0]
        index = path.parent / "index.txt"
        wait_for(lambda: index.exists() and len(parse_index(index)[0]) >= 2, 20,
                 what="index lines")
        program.stop(signal.SIGINT)
    finally:
        remove_faketime_shm(proc.pid)

    assert path == tmp_path / "rec" / relative
    assert parse_index(index)[0][0][1:] == ("00001.ts", 0)


def test_a_restart_on_the_same_day_continues_numbering_and_index(program, short_ts, tmp_path):
    rec = tmp_path / "rec"
    folder = rec / "2026-12-15" / "OKAL_TV1"
    program.write_common(common())
    program.write_channel("OKAL_TV1", channel_text(short_ts, f"{rec}/#Date/#TVName/"))
    log = program.event_log

    proc = program.start("-DEBUG", extra_env=faketime_env("2026-12-15 10:20:00"))
    try:
        log.wait(lambda e: e["text"] == f"{folder / '00002.ts'} created.", 30, what="00002.ts")
        time.sleep(1.5)
        assert program.stop(signal.SIGINT) == 0
    finally:
        remove_faketime_shm(proc.pid)
    before = (folder / "index.txt").read_bytes()

    proc = program.start("-DEBUG", extra_env=faketime_env("2026-12-15 10:20:30"))
    try:
        log.wait(lambda e: e["text"] == f"{folder / '00003.ts'} created.", 30, what="00003.ts")
        wait_for(lambda: (folder / "index.txt").stat().st_size > len(before) + 40, 20,
                 what="index lines of the new process")
        assert program.stop(signal.SIGINT) == 0
    finally:
        remove_faketime_shm(proc.pid)

    assert [p.name for p in created_paths(log)] == ["00001.ts", "00002.ts", "00003.ts"]
    for path in created_paths(log):  # the last two were open at a stop
        check_ts_file(path)
    after = (folder / "index.txt").read_bytes()
    assert after.startswith(before)
    appended = after[len(before):].decode().split("\r\n")
    assert re.fullmatch(r"10:20:3\d=00003\.ts:0", appended[0]), appended
    entries = check_index(folder)
    assert [n for n in dict.fromkeys(n for _, n, _ in entries)] == \
        ["00001.ts", "00002.ts", "00003.ts"]


def test_numbering_fills_a_gap_and_never_overwrites_a_recording(program, short_ts, tmp_path):
    folder = tmp_path / "rec" / "2026-12-15" / "OKAL_TV1"
    folder.mkdir(parents=True)
    kept = {name: f"earlier recording {name}\n".encode() for name in
            ("00001.ts", "00002.ts", "00004.ts")}
    for name, content in kept.items():
        (folder / name).write_bytes(content)
    program.write_common(common("M"))
    program.write_channel("OKAL_TV1", channel_text(short_ts, f"{tmp_path}/rec/#Date/#TVName/"))
    proc = program.start("-DEBUG", extra_env=faketime_env("2026-12-15 10:15:54"))
    try:
        # 00003 fills the gap; the cut at 10:16 continues from it, past 00004.
        program.event_log.wait(lambda e: len(created_paths(program.event_log)) >= 2, 30,
                               what="two files")
        wait_for(lambda: any(n == "00005.ts" for _, n, _ in
                             parse_index(folder / "index.txt")[0]), 10, what="indexed 00005")
        program.stop(signal.SIGINT)
    finally:
        remove_faketime_shm(proc.pid)

    assert created_paths(program.event_log)[:2] == [folder / "00003.ts", folder / "00005.ts"]
    for name, content in kept.items():
        assert (folder / name).read_bytes() == content, name
    check_ts_file(folder / "00003.ts")
    assert {n for _, n, _ in check_index(folder)} == {"00003.ts", "00005.ts"}


# ------------------------------------------------------------------- failures

def test_a_recording_folder_that_cannot_be_created_leaves_the_run_going(program, short_ts,
                                                                          tmp_path):
    blocker = tmp_path / "afile"
    blocker.write_text("a regular file where a folder is wanted\n")
    udp_port = free_port(socket.SOCK_DGRAM)
    capture = UdpCapture(udp_port)
    try:
        program.write_common(common())
        program.write_channel("OKAL_TV1", channel_text(short_ts, f"{blocker}/x/",
                                                       udp_port=udp_port))
        program.start("-DEBUG")
        log = program.event_log
        expected = f"Error on create file : {blocker}/x/OKAL_TV1/00001.ts"
        failure = log.wait(lambda e: e["text"] == expected, 30, what="the create error")[0]
        assert failure["type"] == 1
        log.wait(lambda e: e["text"] == "started", 30, what="started")
        wait_for(lambda: capture.size() > 40_000, 30, what="the UDP output")
        # Supervision goes on: the next run starts as well.
        wait_for(lambda: log.count(lambda e: e["text"] == "started") >= 2, 30,
                 what="a second run")
        assert program.proc.poll() is None
    finally:
        capture.close()
    assert blocker.is_file()
    assert not any(t.endswith(" created.") for t in program.event_log.texts())


def test_recordings_survive_a_kill(program, short_ts, tmp_path):
    rec = tmp_path / "rec"
    program.write_common(common())
    program.write_channel("OKAL_TV1", channel_text(short_ts, f"{rec}/#Date/#TVName/"))
    program.start("-DEBUG")
    log = program.event_log
    path = wait_for(lambda: created_paths(log), 30, what="a recording file")[0]
    wait_for(lambda: path.exists() and path.stat().st_size > 60_000, 30, what="recorded bytes")
    wait_for(lambda: len(parse_index(path.parent / "index.txt")[0]) >= 2, 10, what="index lines")

    program.kill()

    for ts in sorted(path.parent.glob("*.ts")):
        assert ts.read_bytes()[:1] == b"\x47"
        assert ts_sync_errors(ts) == [], ts
        info = ffprobe_json(ts)
        assert {s["codec_name"] for s in info["streams"]} == {"h264", "aac"}
    entries = check_index(path.parent, complete=False)
    assert entries[0] == (entries[0][0], path.name, 0)
