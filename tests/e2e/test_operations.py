"""What an operator watches: the metrics added after the original four (they
move as the channel runs, and promtool finds nothing wrong with them) and
/recordings, output 1's recorded days and one day's ranges and gaps."""

import json
import re
import signal
import socket
import subprocess
import time
from types import SimpleNamespace

import pytest

from conftest import (ProgramFolder, UdpSource, faketime_env, free_port, ini_text, make_ts,
                      parse_index, promtool_findings, remove_faketime_shm, wait_for)

FAKE_DAY = "2026-12-15"


@pytest.fixture(scope="module")
def loop_ts(media_dir):
    return make_ts(media_dir / "operations_loop.ts", seconds=10)


@pytest.fixture(scope="module")
def channel(tmp_path_factory, loop_ts):
    root = tmp_path_factory.mktemp("operations")
    program = ProgramFolder(root / "prog")
    ports = SimpleNamespace(udp=free_port(socket.SOCK_DGRAM), live=free_port(), hls=free_port(),
                            metrics=free_port())
    # Output 2 records into a folder that cannot be made: a file stands there.
    (root / "blocked").write_bytes(b"not a folder")
    program.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
    program.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": f"udp://127.0.0.1:{ports.udp}", "Monitoring": ports.metrics,
                     "LiveQueueLimit": 300_000},
        "1": {"Protocol": 1, "Stream": ports.live, "Ext": 1, "Record": f"{root}/rec/#Date/#TVName/",
              "Codec": "-c copy -f mpegts"},
        "2": {"Protocol": 0, "Ext": 1, "Record": f"{root}/blocked/#Date/#TVName/",
              "Codec": "-c copy -f mpegts"},
        "3": {"Protocol": 3, "Stream": ports.hls, "Record": f"{root}/hls/#TVName/index.m3u8",
              "Codec": "-c copy -f hls -hls_time 2 -hls_list_size 5"},
    }))
    source = UdpSource(loop_ts, ports.udp)
    source.start()
    proc = program.start("-DEBUG", extra_env=faketime_env(f"{FAKE_DAY} 09:10:00"))
    ch = SimpleNamespace(root=root, program=program, ports=ports, source=source,
                         folder=root / "rec" / FAKE_DAY / "OKAL_TV1")
    wait_for(lambda: (ch.folder / "00001.ts").exists() and
             (ch.folder / "00001.ts").stat().st_size > 50_000, 40, what="the first recording")
    yield ch
    source.kill()
    program.stop(signal.SIGINT)
    remove_faketime_shm(proc.pid)


def get(port, path, timeout=10):
    """(status, body) of a GET on the metrics server."""
    out = subprocess.run(
        ["curl", "-sS", "--max-time", str(timeout), "-w", "\n%{http_code}",
         f"http://127.0.0.1:{port}{path}"],
        capture_output=True, text=True, timeout=timeout + 5, check=True).stdout
    body, _, status = out.rpartition("\n")
    return int(status), body


def scrape(port):
    status, body = get(port, "/metrics")
    assert status == 200
    return body


def samples(body):
    """{'name{labels}': float} of a metrics body."""
    values = {}
    for line in body.splitlines():
        if line and not line.startswith("#"):
            key, value = line.rsplit(" ", 1)
            values[key] = float(value)
    return values


def added_part(body):
    at = body.index("# HELP vorn_")
    return body[:at], body[at:]


def metric(port, key):
    return samples(scrape(port)).get(key)


# -------------------------------------------------------------- recordings

def expected_day(index_path):
    """Ranges and gaps of an index, computed here from its complete lines."""
    entries, _ = parse_index(index_path)
    ranges, gaps, prev = [], [], None
    secs = lambda t: int(t[:2]) * 3600 + int(t[3:5]) * 60 + int(t[6:])  # noqa: E731
    for t, name, pos in entries:
        if prev is None:
            ranges.append({"start": t, "end": t, "bytes": pos})
        else:
            step = secs(t) - secs(prev[0])
            grown = pos - prev[2] if name == prev[1] and pos >= prev[2] else pos
            if step < 0 or step > 3:
                if step > 3:
                    gaps.append({"start": prev[0], "end": t})
                ranges.append({"start": t, "end": t, "bytes": 0})
            ranges[-1]["end"] = t
            ranges[-1]["bytes"] += grown
        prev = (t, name, pos)
    return ranges, gaps


def test_recordings_of_a_day_with_two_input_outages(channel):
    index = channel.folder / "index.txt"
    for _ in range(2):
        # Within the read timeout: the run rides the stall out, the index
        # stops for its length.
        channel.source.kill()
        time.sleep(5)
        lines = len(parse_index(index)[0])
        channel.source.start()
        wait_for(lambda: len(parse_index(index)[0]) >= lines + 3, 30, what="index lines again")

    status, body = get(channel.ports.metrics, f"/recordings?date={FAKE_DAY}")
    assert status == 200, body
    answer = json.loads(body)
    ranges, gaps = expected_day(index)  # read after the answer: it may have grown since
    assert answer["date"] == FAKE_DAY
    assert len(answer["ranges"]) == 3 and len(answer["gaps"]) == 2, answer
    assert answer["gaps"] == gaps
    assert answer["ranges"][:2] == ranges[:2]
    last, now = answer["ranges"][2], ranges[2]
    assert last["start"] == now["start"] and last["end"] <= now["end"]
    assert 0 < last["bytes"] <= now["bytes"]
    for gap in answer["gaps"]:
        assert gap["start"] < gap["end"]
    # The ranges account for the files up to their last lines.
    assert sum(r["bytes"] for r in ranges) <= sum(p.stat().st_size for p in channel.folder.glob("*.ts"))

    status, body = get(channel.ports.metrics, "/recordings")
    assert (status, json.loads(body)) == (200, {"days": [FAKE_DAY]})


@pytest.mark.parametrize("query, status", [
    ("date=2026-12-16", 404),        # a real day without an index
    ("date=2026-02-30", 400),        # no such day
    ("date=2026-12-15x", 400),
    ("date=..%2F..%2Fetc", 400),
    ("date=2026%2D12%2D15", 400),    # escapes are not dates
    ("date=", 400),
])
def test_recordings_refuses_bad_dates_and_unknown_days(channel, query, status):
    got, body = get(channel.ports.metrics, f"/recordings?{query}")
    assert got == status, body


# ----------------------------------------------------------------- metrics

def test_added_metrics_follow_the_originals_and_pass_promtool(channel):
    body = scrape(channel.ports.metrics)
    original, added = added_part(body)
    # The original four come first, byte for byte as they always did.
    assert re.fullmatch(
        r"# TYPE running gauge\n# UNIT running gauge\n# HELP running 1 if yes. \nrunning 1\n"
        r"# TYPE input_in_byte counter\n# UNIT input_in_byte byte\n"
        r"# HELP input_in_byte total input in byte. \ninput_in_byte \d+\n"
        r"# TYPE record_in_byte counter\n# UNIT record_in_byte byte\n"
        r"# HELP record_in_byte total recorded in byte. \nrecord_in_byte \d+\n"
        r"# TYPE stream_active_connections gauge\n"
        r"# HELP stream_active_connections total connected user. \nstream_active_connections \d+\n",
        original), original
    assert promtool_findings(added) == set()

    v = samples(body)
    assert v["vorn_encoder_up"] == 1 and v["vorn_encoder_runs_total"] >= 1
    assert v["vorn_encoder_last_start_timestamp_seconds"] > 0
    assert v["vorn_input_last_data_age_seconds"] < 3
    assert v["vorn_input_bitrate_bits_per_second"] > 50_000
    assert v['vorn_output_bytes_total{output="1"}'] >= v["input_in_byte"] > 0
    # Output 2 never opens (its file cannot be created): nothing reaches it.
    assert v['vorn_output_bytes_total{output="2"}'] == 0
    assert v['vorn_recording_write_errors_total{output="1"}'] == 0
    # Output 2's folder cannot be made: each run's file creation failed.
    assert v['vorn_recording_write_errors_total{output="2"}'] >= v["vorn_encoder_runs_total"]
    assert v['vorn_recording_file_created_timestamp_seconds{output="1"}'] > 0
    assert v['vorn_recording_file_created_timestamp_seconds{output="2"}'] == 0
    assert v["vorn_index_write_errors_total"] == 0
    assert 'vorn_live_clients{output="2"}' not in v  # no stream server
    assert v["process_resident_memory_bytes"] > 1 << 20 and v["process_open_fds"] > 3
    assert v["process_cpu_seconds_total"] > 0 and v["process_start_time_seconds"] > 0


def test_live_clients_come_and_go_and_requests_are_counted(channel):
    port = channel.ports.metrics
    before = samples(scrape(port))
    live_key = 'vorn_http_requests_total{output="1",kind="live"}'
    dropped_key = 'vorn_live_clients_dropped_total{output="1"}'
    clients_key = 'vorn_live_clients{output="1"}'
    clients = []
    for _ in range(2):
        c = socket.create_connection(("127.0.0.1", channel.ports.live))
        c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        clients.append(c)
    wait_for(lambda: metric(port, clients_key) == 2, 20, what="two live clients")
    clients.pop().close()
    wait_for(lambda: metric(port, clients_key) == 1, 20, what="one live client")
    clients.pop().close()
    wait_for(lambda: metric(port, clients_key) == 0, 20, what="no live client")
    after = samples(scrape(port))
    # Clients that leave by themselves are not drops (a client that falls
    # behind is: test_streaming's stalled client).
    assert after[dropped_key] == before[dropped_key]
    assert after[live_key] == before[live_key] + 2

    # A range download and an HLS request are counted by kind.
    range_key = 'vorn_http_requests_total{output="1",kind="range"}'
    hls_key = 'vorn_http_requests_total{output="3",kind="hls"}'
    subprocess.run(["curl", "-sS", "-o", "/dev/null", "--max-time", "20",
                    f"http://127.0.0.1:{channel.ports.live}/?start={FAKE_DAY}T09:10:02"
                    f"&end={FAKE_DAY}T09:10:04"], check=True, timeout=30)
    subprocess.run(["curl", "-sS", "-o", "/dev/null", "--max-time", "10",
                    f"http://127.0.0.1:{channel.ports.hls}/index.m3u8"], check=True, timeout=20)
    after = samples(scrape(port))
    assert after[range_key] == before[range_key] + 1
    assert after[hls_key] == before[hls_key] + 1


def test_input_stopped_and_restarted_moves_encoder_and_input_figures(channel):
    port = channel.ports.metrics
    before = samples(scrape(port))
    channel.source.kill()
    # Within seconds the rate falls to 0 while the age of the data grows.
    wait_for(lambda: metric(port, "vorn_input_bitrate_bits_per_second") == 0, 20,
             what="the input bit rate at 0")
    assert metric(port, "vorn_input_last_data_age_seconds") >= 4
    # The read times out and the run ends; no new one starts without input.
    wait_for(lambda: metric(port, "vorn_encoder_up") == 0, 40, what="the encoder down")
    channel.source.start()
    wait_for(lambda: metric(port, "vorn_encoder_up") == 1 and
             metric(port, "vorn_input_bitrate_bits_per_second") > 50_000, 60,
             what="the encoder up with input again")
    after = samples(scrape(port))
    assert after["vorn_encoder_runs_total"] > before["vorn_encoder_runs_total"]
    assert (after["vorn_encoder_last_start_timestamp_seconds"]
            > before["vorn_encoder_last_start_timestamp_seconds"])
    assert after["vorn_input_last_data_age_seconds"] < 3
    # The new run tried output 2's folder again.
    assert (after['vorn_recording_write_errors_total{output="2"}']
            > before['vorn_recording_write_errors_total{output="2"}'])
    assert (after['vorn_recording_file_created_timestamp_seconds{output="1"}']
            > before['vorn_recording_file_created_timestamp_seconds{output="1"}'])
