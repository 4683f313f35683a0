"""Retention: the recorder deletes whole old days of its own recordings by age
(KeepDays) and by free space (MinFreeSpace), in real folders, with the wall
clock faked to 2026-12-15."""

import datetime
import os
import signal
import subprocess

import pytest

from conftest import (faketime_env, fetch_metrics, promtool_findings, free_port, ini_text, make_ts,
                      remove_faketime_shm, wait_for)

TODAY = datetime.date(2026, 12, 15)
START = "2026-12-15 10:10:00"
PAST_DAYS = 20
MIB = 1024 * 1024
INDEX = b"10:00:00=00001.ts:0\r\n"


def shamsi(day):
    """The Solar Hijri date of a Gregorian day of 2026 (the year 1405 began on
    2026-03-21; months 1 to 6 have 31 days, 7 to 11 have 30)."""
    n = (day - datetime.date(2026, 3, 21)).days
    if n < 0:  # Esfand 1404 (1404 is not a leap year)
        n += 365
        year = 1404
    else:
        year = 1405
    month = 1
    for length in (31, 31, 31, 31, 31, 31, 30, 30, 30, 30, 30):
        if n < length:
            break
        n -= length
        month += 1
    return f"{year}-{month:02}-{n + 1:02}"


def day_folders(root, back):
    """The recording folders of output 1 (#Date) and output 2 (#ShamsiDate)
    for the day `back` days before today."""
    day = TODAY - datetime.timedelta(days=back)
    return (root / "rec" / day.isoformat() / "OKAL_TV1",
            root / "rec2" / shamsi(day) / "OKAL_TV1")


def fill_days(root, size=1000, days=range(0, PAST_DAYS + 1)):
    for back in days:
        for folder in day_folders(root, back):
            folder.mkdir(parents=True, exist_ok=True)
            for name in ("00001.ts", "00002.ts"):
                (folder / name).write_bytes(b"\x47" * size)
            (folder / "index.txt").write_bytes(INDEX)


def days_left(root):
    return {back for back in range(0, PAST_DAYS + 1)
            if (day_folders(root, back)[0] / "00001.ts").exists()
            or (day_folders(root, back)[1] / "00001.ts").exists()}


def channel(input_path, root, keep_days, min_free, monitoring):
    return ini_text({
        "OKAL_TV1": {"Input": input_path, "Monitoring": monitoring, "KeepDays": keep_days,
                     "MinFreeSpace": min_free},
        "1": {"Protocol": 1, "Stream": free_port(), "Ext": 1, "Record": f"{root}/rec/#Date/#TVName/",
              "Codec": "-c copy -f mpegts"},
        "2": {"Protocol": 0, "Ext": 1, "Record": f"{root}/rec2/#ShamsiDate/",
              "Codec": "-c copy -f mpegts"},
    })


def start(program, input_path, root, keep_days, min_free):
    monitoring = free_port()
    program.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
    program.write_channel("OKAL_TV1", channel(input_path, root, keep_days, min_free, monitoring))
    proc = program.start("-DEBUG", extra_env=faketime_env(START))
    return proc, monitoring


def metrics_text(port):
    return subprocess.run(["curl", "-sS", "--max-time", "10", f"http://127.0.0.1:{port}/metrics"],
                          capture_output=True, text=True, timeout=15, check=True).stdout


def first_pass_done(port):
    """The oldest-day metric appears once the first pass has listed the days."""
    def done():
        try:
            m = fetch_metrics(port)
        except subprocess.CalledProcessError:
            return None
        return m if 'vorn_recording_oldest_day_timestamp_seconds{output="1"}' in m else None
    return wait_for(done, 60, what="the first retention pass")


def midnight(back):
    day = TODAY - datetime.timedelta(days=back)
    return int(datetime.datetime(day.year, day.month, day.day,
                                 tzinfo=datetime.timezone.utc).timestamp())


def deletions(program):
    return [t for t in program.event_log.texts() if t.startswith("Recordings of ")]


@pytest.fixture
def stopped(program):
    pids = []
    yield pids
    program.stop(signal.SIGINT)
    for pid in pids:
        remove_faketime_shm(pid)


def test_keep_days_in_both_calendars(program, stopped, tmp_path, short_ts):
    root = tmp_path / "disk"
    fill_days(root)
    # What is not this channel's recordings stays.
    other = root / "rec" / "2026-11-20" / "OTHER_TV" / "00001.ts"
    other.parent.mkdir(parents=True)
    other.write_bytes(b"other channel")
    old = day_folders(root, 15)[0]
    (old / "notes.txt").write_text("operator's note")
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "00009.ts").write_bytes(b"not ours")
    (old / "00009.ts").symlink_to(outside / "00009.ts")

    proc, monitoring = start(program, short_ts, root, keep_days=7, min_free=0)
    stopped.append(proc.pid)
    first_pass_done(monitoring)

    assert days_left(root) == set(range(0, 8))
    deleted = deletions(program)
    expected = [f"Recordings of {(TODAY - datetime.timedelta(days=back)).isoformat()} deleted "
                f"(older than 7 days): 6 files, 0 MB" for back in range(PAST_DAYS, 7, -1)]
    assert deleted == expected
    assert other.exists()
    assert (old / "notes.txt").exists()
    assert (old / "00009.ts").is_symlink()
    assert (outside / "00009.ts").read_bytes() == b"not ours"
    assert not day_folders(root, 10)[1].parent.exists(), "empty day folders go"
    assert (root / "rec2").is_dir(), "the fixed part stays"

    text = metrics_text(monitoring)
    values = fetch_metrics(monitoring)
    assert values['vorn_recording_oldest_day_timestamp_seconds{output="1"}'] == midnight(7)
    assert values['vorn_recording_oldest_day_timestamp_seconds{output="2"}'] == midnight(7)
    assert values['vorn_retention_deleted_bytes_total{output="1"}'] == 13 * (2000 + len(INDEX))
    assert values['vorn_recording_disk_size_bytes{output="1"}'] > 0
    # The four metrics come first, unchanged; then the new ones, clean for
    # Prometheus' own checker.
    assert text.startswith("# TYPE running gauge\n")
    new = text[text.index("# HELP vorn_"):]
    assert promtool_findings(new) == set()


def test_zero_keys_delete_nothing(program, stopped, tmp_path, short_ts):
    root = tmp_path / "disk"
    fill_days(root)
    proc, monitoring = start(program, short_ts, root, keep_days=0, min_free=0)
    stopped.append(proc.pid)
    values = first_pass_done(monitoring)
    assert days_left(root) == set(range(0, PAST_DAYS + 1))
    assert values['vorn_recording_oldest_day_timestamp_seconds{output="1"}'] == midnight(PAST_DAYS)
    assert values['vorn_retention_deleted_bytes_total{output="1"}'] == 0
    assert deletions(program) == []


@pytest.fixture
def small_disk(tmp_path):
    """A tmpfs of 10 MiB mounted for the test. Tests run as root in CI; a
    refused mount fails the test rather than skipping it."""
    mount_point = tmp_path / "disk"
    mount_point.mkdir()
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=10m,mode=0755", "tmpfs",
                             str(mount_point)], capture_output=True, text=True)
    if result.returncode != 0:
        pytest.fail(f"cannot mount a tmpfs for the free-space tests (needs root): "
                    f"{result.stderr.strip()}")
    yield mount_point
    subprocess.run(["umount", "-l", str(mount_point)], check=False)


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def test_min_free_space_deletes_oldest_until_met(small_disk, program, stopped, short_ts):
    root = small_disk
    # Eight days of 1 MiB each (two outputs, two files of 256 KiB each), from
    # today back: a little under 2 MiB stay free.
    fill_days(root, size=MIB // 4, days=range(0, 8))
    free = free_bytes(root)
    assert 1 * MIB < free < 2 * MIB, free
    # MinFreeSpace=4 needs the three oldest days gone.
    proc, monitoring = start(program, short_ts, root, keep_days=0, min_free=4)
    stopped.append(proc.pid)
    first_pass_done(monitoring)
    deleted = deletions(program)
    assert deleted[:3] == [f"Recordings of 2026-12-{d:02} deleted (less than 4 MB free): 6 files, 1 MB"
                           for d in (8, 9, 10)], deleted
    left = days_left(root)
    assert {0, 1} <= left, "today and yesterday are never deleted"
    gone = set(range(0, 8)) - left
    # Oldest first; later passes (the recorder fills the disk meanwhile) go
    # on from the oldest left.
    assert gone == set(range(8 - len(gone), 8)), left


def today_bytes(root):
    return sum(p.stat().st_size for folder in day_folders(root, 0) for p in folder.glob("*.ts"))


def test_full_disk_triggers_a_pass_and_recording_resumes(small_disk, program, stopped, media_dir):
    # About 4 Mbit/s per output, so that the disk fills within seconds.
    dense_ts = make_ts(media_dir / "dense.ts", seconds=4, size="1280x720",
                       extra=("-b:v", "4M", "-maxrate", "4M", "-bufsize", "1M"))
    root = small_disk
    fill_days(root, size=MIB // 4, days=[1, 3, 4, 5, 6, 7])
    # A file that is not a recording takes all but 1.5 MiB: the start pass
    # finds enough free space, then the recorder's own files fill the disk.
    (root / "filler").write_bytes(b"\0" * (free_bytes(root) - 3 * MIB // 2))
    proc, monitoring = start(program, dense_ts, root, keep_days=0, min_free=1)
    stopped.append(proc.pid)
    log = program.event_log
    log.wait(lambda e: e["text"].startswith("Error on write file : "), 90, "a failed write")
    written_when_full = today_bytes(root)
    log.wait(lambda e: e["text"].startswith("Recordings of 2026-12-08 deleted (less than 1 MB free)"),
             60, "a pass after the failed write")
    wait_for(lambda: today_bytes(root) > written_when_full + 64 * 1024, 60,
             what="recording to resume")
    index = (day_folders(root, 0)[0] / "index.txt").read_text().splitlines()
    assert index and all(line.startswith("10:") for line in index), "within the same hour"
    assert {0, 1} <= days_left(root)
    assert (root / "filler").exists()
