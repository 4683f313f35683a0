"""Playback of the recordings over a stream port: time-shift from a past
second, paced behind the wall clock, and time-range downloads sent straight
from the recording files, against the real service recording a live-paced
input."""

import signal
import socket
import struct
import time
from datetime import datetime, timedelta
from pathlib import Path
from types import SimpleNamespace

import pytest

from conftest import (ProgramFolder, faketime_env, ffprobe_json, free_port, ini_text, make_ts,
                      parse_index, remove_faketime_shm, wait_for)

HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: keep-alive\r\n"
        b"cache-control: no-cache\r\n\r\n")
# The service's clock starts 12 s before a full minute, so that the recording
# changes files (split mode "M") while the time-shift plays.
FAKE_START = datetime(2026, 12, 15, 9, 10, 48)
DAY = FAKE_START.strftime("%Y-%m-%d")
WAVE_HEADER = 102


@pytest.fixture(scope="module")
def long_ts(media_dir):
    return make_ts(media_dir / "long.ts", seconds=100)


@pytest.fixture(scope="module")
def service(tmp_path_factory, long_ts):
    root = tmp_path_factory.mktemp("timeshift")
    program = ProgramFolder(root / "prog")
    port = free_port()
    temp = root / "temp"
    temp.mkdir()
    program.write_common(ini_text({"Common": {"Split": "M", "DailyFolder": "yyyy-mm-dd"}}))
    program.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": long_ts, "Monitoring": free_port()},
        "1": {"Protocol": 1, "Stream": port, "Ext": 1, "Record": f"{root}/rec/#Date/#TVName/",
              "Codec": "-c copy -f mpegts"},
    }))
    env = faketime_env(FAKE_START.strftime("%Y-%m-%d %H:%M:%S"))
    env["Temp"] = str(temp)
    env["TMPDIR"] = str(temp)
    started = time.monotonic()
    proc = program.start("-DEBUG", extra_env=env)
    svc = SimpleNamespace(root=root, program=program, port=port, temp=temp, started=started,
                          folder=root / "rec" / DAY / "OKAL_TV1")
    yield svc
    program.stop(signal.SIGINT)
    remove_faketime_shm(proc.pid)


def service_now(svc):
    """The service's (faked) wall clock, to within the start-up of its process."""
    return FAKE_START + timedelta(seconds=time.monotonic() - svc.started)


def index_entries(svc):
    index = svc.folder / "index.txt"
    return parse_index(index)[0] if index.exists() else []


def wait_for_index(svc, until, timeout):
    """Waits until the index has a line later than the time text `until`."""
    return wait_for(lambda: [e for e in index_entries(svc) if e[0] > until], timeout,
                    interval=0.2, what=f"an index line after {until}")


def ask(port, query):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(f"GET /?{query} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    return s


def read_all(s, timeout=30):
    s.settimeout(timeout)
    data = bytearray()
    while True:
        chunk = s.recv(1 << 16)
        if not chunk:
            return bytes(data)
        data += chunk


def split_answer(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", body


def content_length(head):
    for line in head.decode("ascii").split("\r\n"):
        if line.startswith("Content-Length: "):
            return int(line.split(": ", 1)[1])
    return None


def temp_files(svc):
    """Every file in the recorder's temporary folder (none is ever made)."""
    return sorted(p for p in svc.temp.rglob("*") if not p.is_dir())


def test_time_shift_plays_the_recording_from_20_seconds_ago_paced(service, tmp_path):
    wait_for(lambda: len(index_entries(service)) >= 23, 60, interval=0.2,
             what="some 22 seconds of recording")
    start = (service_now(service) - timedelta(seconds=20)).replace(microsecond=0)
    start_text = start.strftime("%H:%M:%S")
    s = ask(service.port, f"start={DAY}T{start_text}")
    asked = time.monotonic()
    received = bytearray()
    samples = []  # (seconds since the request, body bytes so far)
    s.settimeout(0.2)
    while time.monotonic() - asked < 12.5:
        try:
            chunk = s.recv(1 << 16)
        except socket.timeout:
            chunk = None
        if chunk == b"":
            break
        if chunk:
            received += chunk
        samples.append((time.monotonic() - asked, max(0, len(received) - len(HEAD))))
    s.close()
    assert received.startswith(HEAD)
    body = bytes(received[len(HEAD):])

    # Exactly the recorded bytes from the index position of the start on,
    # across the change of file at the full minute.
    entries = index_entries(service)
    first = next(k for k, e in enumerate(entries) if e[0] >= start_text)
    _, name, pos = entries[first]
    names = [name] + [n for n in dict.fromkeys(e[1] for e in entries[first:]) if n != name]
    recorded = b"".join((service.folder / n).read_bytes()[pos if n == name else 0:]
                        for n in names)
    assert recorded.startswith(body)
    first_part = (service.folder / name).stat().st_size - pos
    assert len(body) > first_part, ("the playback did not cross the change of file",
                                     start_text, entries[:3], entries[-3:],
                                     [(round(t, 1), b) for t, b in samples[::10]])

    # Paced: seconds of material are counted by the index lines passed.
    offsets, base = [], 0
    for n in names:
        for t, fname, p in entries:
            if fname == n and (n != name or p >= pos):
                offsets.append((base + p - (pos if n == name else 0), t))
        base += (service.folder / n).stat().st_size - (pos if n == name else 0)

    def material(seconds):
        got = max(b for t, b in samples if t <= seconds)
        passed = [t for off, t in offsets if off <= got]
        reached = datetime.strptime(passed[-1], "%H:%M:%S") if passed else None
        return (reached - datetime.strptime(start_text, "%H:%M:%S")).total_seconds()

    early, late = material(1.5), material(11.5)
    assert early <= 6, f"{early} s of material within 1.5 s: not paced"
    assert abs((late - early) - 10) <= 2, (early, late)

    saved = tmp_path / "timeshift.ts"
    saved.write_bytes(body)
    info = ffprobe_json(saved)
    assert info["format"]["format_name"] == "mpegts"
    assert {st["codec_name"] for st in info["streams"]} == {"h264", "aac"}
    assert temp_files(service) == []


def test_range_of_a_recorded_minute_is_the_bytes_between_its_index_positions(service):
    wait_for_index(service, "09:11:06", 75)
    entries = index_entries(service)
    minute = [e for e in entries if e[0].startswith("09:10:")]
    assert len({e[1] for e in minute}) == 1, minute[:3]
    _, name, pos = minute[0]

    # Across the change of file at 09:11: the rest of the first file from the
    # line of 09:10:50, then the second up to the first line after 09:11:03.
    _, s_name, s_pos = next(e for e in entries if e[0] >= "09:10:50")
    _, e_name, e_pos = next(e for e in entries if e[0] > "09:11:03")
    assert s_name == name and e_name != name
    cases = [
        # The whole minute: its file from the first line's position on.
        (f"{DAY}T09:10", f"{DAY}T09:10:59", (service.folder / name).read_bytes()[pos:]),
        (f"{DAY}T09:10:50", f"{DAY}T09:11:03",
         (service.folder / name).read_bytes()[s_pos:] +
         (service.folder / e_name).read_bytes()[:e_pos]),
    ]
    for start, end, expected in cases:
        head, body = split_answer(read_all(ask(service.port, f"start={start}&end={end}")))
        assert head.startswith(b"HTTP/1.1 200 OK\r\n"), head
        assert content_length(head) == len(expected)
        assert body == expected, (start, end, len(body), len(expected))
        assert temp_files(service) == []


def wave_header(data_size):
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    listing = b"INFO" + b"\0" * 46
    header = (b"RIFF" + struct.pack("<I", data_size + WAVE_HEADER - 8) + b"WAVE" +
              b"fmt " + struct.pack("<I", len(fmt)) + fmt +
              b"LIST" + struct.pack("<I", len(listing)) + listing +
              b"data" + struct.pack("<I", data_size))
    assert len(header) == WAVE_HEADER
    return header


@pytest.fixture(scope="module")
def wav_day(service):
    """A day's folder of WAV recordings, two files of 16-bit 8 kHz mono, and a
    large one for a client that goes away."""
    day = FAKE_START - timedelta(days=1)
    folder = service.root / "rec" / day.strftime("%Y-%m-%d") / "OKAL_TV1"
    folder.mkdir(parents=True)
    lines = []
    for number, seconds in ((1, 3), (2, 3)):
        samples = bytes((i * 37 + number) % 256 for i in range(seconds * 16000))
        (folder / f"{number:05d}.wav").write_bytes(wave_header(len(samples)) + samples)
        for s in range(seconds):
            t = f"08:00:{(number - 1) * seconds + s:02d}"
            lines.append(f"{t}={number:05d}.wav:{WAVE_HEADER + s * 16000}")
    big = 64 << 20
    with open(folder / "00003.wav", "wb") as f:
        f.write(wave_header(big))
        f.truncate(WAVE_HEADER + big)
    lines += ["09:00:00=00003.wav:102", f"09:00:01=00003.wav:{WAVE_HEADER + big}"]
    (folder / "index.txt").write_bytes("".join(l + "\r\n" for l in lines).encode())
    return SimpleNamespace(date=day.strftime("%Y-%m-%d"), folder=folder)


def test_wav_range_has_one_header_with_the_lengths_of_the_whole(service, wav_day, tmp_path):
    query = f"start={wav_day.date}T08:00:01&end={wav_day.date}T08:00:04&format=wav"
    head, body = split_answer(read_all(ask(service.port, query)))
    first = (wav_day.folder / "00001.wav").read_bytes()
    second = (wav_day.folder / "00002.wav").read_bytes()
    data = first[WAVE_HEADER + 16000:] + second[WAVE_HEADER:WAVE_HEADER + 2 * 16000]
    assert content_length(head) == len(body) == WAVE_HEADER + len(data)
    assert body[:4] == b"RIFF" and body[8:12] == b"WAVE"
    assert struct.unpack("<I", body[4:8])[0] == len(body) - 8
    assert struct.unpack("<I", body[98:102])[0] == len(body) - WAVE_HEADER
    assert body[WAVE_HEADER:] == data
    saved = tmp_path / "range.wav"
    saved.write_bytes(body)
    info = ffprobe_json(saved)
    assert abs(float(info["format"]["duration"]) - 4.0) < 0.01
    assert temp_files(service) == []


def test_client_that_hangs_up_mid_download_leaves_no_temporary_file(service, wav_day):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", service.port))
    s.sendall(f"GET /?start={wav_day.date}T09:00&end={wav_day.date}T09:00:01&format=wav "
              f"HTTP/1.1\r\n\r\n".encode())
    s.settimeout(30)
    got = s.recv(4096)
    assert got.startswith(b"HTTP/1.1 200 OK\r\n")
    assert content_length(split_answer(got)[0]) == WAVE_HEADER + (64 << 20)
    assert temp_files(service) == []  # still sending, straight from the recording
    s.close()


def test_a_day_without_index_gives_the_head_or_nothing(service):
    day = (FAKE_START - timedelta(days=2)).strftime("%Y-%m-%d")
    assert read_all(ask(service.port, f"start={day}T10:00")) == HEAD
    head, body = split_answer(read_all(ask(service.port, f"start={day}T10:00&end={day}T11:00")))
    assert b"video/MP2T" not in head
    assert body == b""
    assert temp_files(service) == []


# --- Range downloads sent from the recordings -------------------------------------

SECOND_BYTES = 1000
HOUR_BYTES = 3601 * SECOND_BYTES


@pytest.fixture(scope="module")
def whole_day(service):
    """A recorded day of 24 hourly files, 1000 bytes a second, and its index:
    each second's line carries the position after its first chunk."""
    import random
    day = FAKE_START - timedelta(days=3)
    folder = service.root / "rec" / day.strftime("%Y-%m-%d") / "OKAL_TV1"
    folder.mkdir(parents=True)
    rng = random.Random(14)
    files = []
    lines = []
    for hour in range(24):
        name = f"{hour + 1:05d}.ts"
        data = rng.randbytes(HOUR_BYTES)
        (folder / name).write_bytes(data)
        files.append(data)
        for s in range(3600):
            lines.append(f"{hour:02d}:{s // 60:02d}:{s % 60:02d}={name}:{(s + 1) * SECOND_BYTES}")
    (folder / "index.txt").write_bytes("".join(l + "\r\n" for l in lines).encode())
    return SimpleNamespace(date=day.strftime("%Y-%m-%d"), folder=folder, files=files)


def request(port, method, query, headers=""):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(f"{method} /?{query} HTTP/1.1\r\nHost: x\r\n{headers}\r\n".encode())
    return split_answer(read_all(s))


def header_value(head, name):
    for line in head.decode("ascii").split("\r\n"):
        if line.startswith(name + ": "):
            return line.split(": ", 1)[1]
    return None


def test_a_day_long_range_sends_its_head_at_once_without_a_temporary_file(service, whole_day):
    files = whole_day.files
    expected_length = (HOUR_BYTES - SECOND_BYTES) + 22 * HOUR_BYTES + 3600 * SECOND_BYTES
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", service.port))
    s.sendall(f"GET /?start={whole_day.date}T00:00&end={whole_day.date}T23:59:59 "
              f"HTTP/1.1\r\n\r\n".encode())
    s.settimeout(30)
    got = b""
    while b"\r\n\r\n" not in got:
        chunk = s.recv(4096)
        assert chunk, got
        got += chunk
    head, body = split_answer(got)
    assert head.startswith(b"HTTP/1.1 200 OK\r\n")
    assert content_length(head) == expected_length
    # The client reads nothing more for now: the answer is held, and nothing
    # of it lies in the temporary folder.
    time.sleep(0.5)
    assert temp_files(service) == []
    while len(body) < 3 * 4096:
        body += s.recv(4096)
    assert body == files[0][SECOND_BYTES:SECOND_BYTES + len(body)]
    s.close()


def test_range_requests_get_slices_of_the_range(service, whole_day):
    f = whole_day.files
    query = f"start={whole_day.date}T10:00:00&end={whole_day.date}T12:00:00"
    whole = f[10][SECOND_BYTES:] + f[11] + f[12][:2 * SECOND_BYTES]
    plain_head, plain_body = request(service.port, "GET", query)
    assert content_length(plain_head) == len(whole)
    assert plain_body == whole
    size = len(whole)
    edge = len(f[10]) - SECOND_BYTES  # where 00012.ts begins in the range
    cases = [
        ("bytes=0-99", 206, 0, 99),
        (f"bytes={edge - 50}-{edge + 49}", 206, edge - 50, edge + 49),
        (f"bytes={size - 10}-", 206, size - 10, size - 1),
        ("bytes=-5000", 206, size - 5000, size - 1),
        (f"bytes={size}-", 416, None, None),
    ]
    etag = None
    for value, status, first, last in cases:
        head, body = request(service.port, "GET", query, f"Range: {value}\r\n")
        assert head.startswith(f"HTTP/1.1 {status} ".encode()), (value, head)
        assert header_value(head, "Accept-Ranges") == "bytes"
        etag = etag or header_value(head, "ETag")
        assert header_value(head, "ETag") == etag
        if status == 416:
            assert header_value(head, "Content-Range") == f"bytes */{size}"
            assert body == b""
            continue
        assert header_value(head, "Content-Range") == f"bytes {first}-{last}/{size}"
        assert content_length(head) == last - first + 1
        assert body == whole[first:last + 1], value
    # A resumed download whose content is the same gets its slice; one whose
    # tag differs gets the whole answer, as without a Range header.
    head, body = request(service.port, "GET", query, f"Range: bytes=100-\r\nIf-Range: {etag}\r\n")
    assert head.startswith(b"HTTP/1.1 206 ") and body == whole[100:]
    head, body = request(service.port, "GET", query, 'Range: bytes=100-\r\nIf-Range: "x"\r\n')
    assert (head, body) == (plain_head, plain_body)
    # HEAD: the same head, no body.
    assert request(service.port, "HEAD", query) == (plain_head, b"")
    assert temp_files(service) == []


@pytest.mark.parametrize("query,answer", [
    ("start={day}T09:10:50&end={day}T09:10:55", "range"),
    ("start={day}T/../../escape/09:10:50&end={day}T09:10:55", "nothing"),
    ("start={day}T09:10:50&end={day}T/../../escape/09:10:55", "nothing"),
    ("start={day}T09:10:50/../../escape&end={day}T09:10:55", "nothing"),
    ("start={day}T09:10:50&end={day}T09:10:55&format=../../escape/x", "nothing"),
    ("start={day}T09:10:50&end={day}T09:10:55&format=..", "nothing"),
    ("start={day}T/../../escape/09:10:50", "head"),
    ("start={day}T09:10:50&format=../../escape/x", "head"),
])
def test_query_texts_reach_no_path(service, query, answer):
    """The traversal corpus: while a slow client holds each answer, no file
    appears outside the recorder's folders; what does not name a time of day
    finds nothing (a range: no answer; a time-shift: its head and the beep,
    which this program folder has none of)."""
    escape = service.root / "escape"
    escape.mkdir(exist_ok=True)
    before = {p for p in service.root.rglob("*") if not p.is_dir()}
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", service.port))
    s.sendall(f"GET /?{query.format(day=DAY)} HTTP/1.1\r\n\r\n".encode())
    s.settimeout(2)
    got = b""
    try:
        while len(got) < 8192:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        pass
    new = {p for p in service.root.rglob("*") if not p.is_dir()} - before
    # Only the recording goes on meanwhile.
    assert all(service.folder in p.parents for p in new), new
    assert list(escape.iterdir()) == []
    assert temp_files(service) == []
    head, body = split_answer(got)
    if answer == "range":
        assert head.startswith(b"HTTP/1.1 200 OK\r\n") and content_length(head) > len(body) > 0
    elif answer == "nothing":
        assert b"video/MP2T" not in head and body == b""
    else:
        assert head == HEAD and body == b""
    s.close()
