"""The process host as an operator meets it: debug runs stopped with Ctrl-C,
service mode under a (fake) systemd, and the start-up failures that end the
process."""

import signal
import socket

import pytest

from conftest import free_port, ini_text, wait_for

COMMON = ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}})
STOPPED = "stopped by user"


def recorded_channel(input_path, record_root, **channel_keys):
    """A channel with one recorded protocol-1 output."""
    return ini_text({
        "OKAL_TV1": {"Input": input_path, **channel_keys},
        "1": {"Protocol": 1, "Stream": free_port(), "Ext": 1,
              "Record": f"{record_root}/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
    })


def is_text(text):
    return lambda e: e["text"] == text


def wait_exit(proc, timeout=30):
    return proc.wait(timeout=timeout)


@pytest.mark.parametrize("stop_signal,signals", [
    (signal.SIGINT, 1), (signal.SIGINT, 2), (signal.SIGTERM, 1)], ids=["INT", "INT-twice", "TERM"])
def test_debug_run_stops_once_with_code_0(program, short_ts, tmp_path, stop_signal, signals):
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1", recorded_channel(short_ts, tmp_path / "rec"))
    proc = program.start("-DEBUG")
    program.event_log.wait(is_text("started"), 30, what="started")

    # An impatient operator presses Ctrl-C again: still one stop.
    for _ in range(signals - 1):
        proc.send_signal(stop_signal)
    code = program.stop(stop_signal)

    assert code == 0, program.last_output
    assert program.event_log.count(is_text(STOPPED)) == 1
    assert proc.returncode == 0


@pytest.fixture
def notify_socket(tmp_path):
    path = tmp_path / "notify.sock"
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(str(path))
    sock.settimeout(0.2)
    yield path, sock
    sock.close()


def notifications(sock, into):
    """Drains the datagrams now queued at the fake service manager."""
    while True:
        try:
            into.extend(sock.recv(4096).decode().split("\n"))
        except socket.timeout:
            return into


@pytest.mark.parametrize("stop_signal", [signal.SIGTERM, signal.SIGINT], ids=["TERM", "INT"])
def test_service_mode_reports_ready_and_stopping_to_systemd(program, short_ts, tmp_path,
                                                             notify_socket, stop_signal):
    path, sock = notify_socket
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1", recorded_channel(short_ts, tmp_path / "rec"))
    received = []
    proc = program.start("OKAL_TV1", extra_env={"NOTIFY_SOCKET": str(path)})

    wait_for(lambda: "READY=1" in notifications(sock, received), 30, what="READY=1")
    assert "STOPPING=1" not in received
    program.event_log.wait(is_text("started"), 30, what="started")
    assert proc.poll() is None

    proc.send_signal(stop_signal)
    wait_for(lambda: "STOPPING=1" in notifications(sock, received), 30, what="STOPPING=1")
    # Signalled again while it ends (a second Ctrl-C, a manager's repeat).
    code = program.stop(stop_signal)

    assert code == 0, program.last_output
    assert program.event_log.count(is_text(STOPPED)) == 1


def taken_tcp_port():
    """A listening socket on all IPv4 addresses; the caller closes it."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("0.0.0.0", 0))
    sock.listen(1)
    return sock


# Start-up failures that end the process with exit code 1. Each case gives the
# command line, the channel file's text (None: none written) and a predicate
# on the event log's error texts.
def bad_port_case(stream):
    text = ini_text({"OKAL_TV1": {"Input": "/nonexistent.ts"},
                     "1": {"Protocol": 1, "Stream": stream, "Codec": "-c copy -f mpegts"}})
    expected = f"Can not open Port:{stream}  on codecID 1"
    return text, lambda errors: expected in errors


START_FAILURES = {
    "invalid service name": (
        ["1bad"], ini_text({"1bad": {"Input": "/nonexistent.ts"}}),
        lambda errors: any("1bad" in e for e in errors)),
    "channel file without sections": (
        ["-DEBUG"], "Input=/nonexistent.ts\n",
        lambda errors: len(errors) > 0),
    "missing channel file": (["-DEBUG"], None, lambda errors: len(errors) > 0),
    "protocol-1 port not an integer": (["-DEBUG"], *bad_port_case("a:b:8080")),
    "protocol-1 port empty": (["-DEBUG"], *bad_port_case("")),
    # Only the exact switch means debug mode; otherwise it names the channel.
    "lower-case switch": (["-debug"], ini_text({"-debug": {"Input": "/nonexistent.ts"}}),
                          lambda errors: any("-debug" in e for e in errors)),
}


@pytest.mark.parametrize("case", START_FAILURES, ids=list(START_FAILURES))
def test_start_up_failure_ends_with_code_1(program, case):
    args, channel_text, logged = START_FAILURES[case]
    program.write_common(COMMON)
    if channel_text is not None:
        program.write_channel(args[0] if args[0] != "-DEBUG" else "OKAL_TV1", channel_text)
    proc = program.start(*args)

    assert wait_exit(proc) == 1
    errors = [e["text"] for e in program.event_log.entries() if e["type"] == 1]
    assert logged(errors), errors
    # No encoder run begins after a failed start.
    assert not any(t.startswith("Openning ") for t in program.event_log.texts())


@pytest.mark.parametrize("with_host", [False, True], ids=["port", "host-and-port"])
def test_taken_stream_port_ends_with_code_1(program, with_host):
    holder = taken_tcp_port()
    try:
        port = holder.getsockname()[1]
        stream = f"127.0.0.1:{port}" if with_host else str(port)
        program.write_common(COMMON)
        program.write_channel("OKAL_TV1", ini_text({
            "OKAL_TV1": {"Input": "/nonexistent.ts"},
            "1": {"Protocol": 1, "Stream": stream, "Codec": "-c copy -f mpegts"}}))
        proc = program.start("-DEBUG")
        assert wait_exit(proc) == 1
    finally:
        holder.close()
    assert f"Can not open Port:{stream}  on codecID 1" in program.event_log.texts()


def test_taken_hls_port_ends_with_code_1(program):
    holder = taken_tcp_port()
    try:
        port = holder.getsockname()[1]
        program.write_common(COMMON)
        program.write_channel("OKAL_TV1", ini_text({
            "OKAL_TV1": {"Input": "/nonexistent.ts"},
            "3": {"Protocol": 3, "Stream": port, "Record": "/tmp/never/#TVName/index.m3u8",
                  "Codec": "-c copy -f hls"}}))
        proc = program.start("-DEBUG")
        assert wait_exit(proc) == 1
    finally:
        holder.close()
    assert f"Can not open Port:{port}  on codecID 3" in program.event_log.texts()


# Ports outside 1..65535 are configuration errors, handled as a port that
# cannot be bound, never cut to 16 bits (70000 would listen on 4464). Every
# protocol-3 output's value is checked, also after the first one started the
# HLS server. (outputs, the value named in the message, its output number)
BAD_STREAM_PORTS = {
    "70000": ({"1": {"Protocol": 1, "Stream": "70000"}}, "70000", 1),
    "host-65536": ({"1": {"Protocol": 1, "Stream": "127.0.0.1:65536"}}, "127.0.0.1:65536", 1),
    "zero": ({"2": {"Protocol": 1, "Stream": "0"}}, "0", 2),
    "hls-negative": ({"3": {"Protocol": 3, "Stream": "-5"}}, "-5", 3),
    "second-hls-70000": ({"3": {"Protocol": 3, "Stream": "free"},
                          "5": {"Protocol": 3, "Stream": "70000"}}, "70000", 5),
    "second-hls-text": ({"3": {"Protocol": 3, "Stream": "free"},
                         "4": {"Protocol": 3, "Stream": "abc"}}, "abc", 4),
}


@pytest.mark.parametrize("case", BAD_STREAM_PORTS.values(), ids=BAD_STREAM_PORTS.keys())
def test_stream_port_outside_the_port_range_ends_with_code_1(program, case):
    outputs, value, n = case
    sections = {"OKAL_TV1": {"Input": "/nonexistent.ts"}}
    for section, keys in outputs.items():
        keys = dict(keys, Codec="-c copy -f mpegts")
        if keys["Stream"] == "free":
            keys["Stream"] = free_port()
        if keys["Protocol"] == 3:
            keys["Record"] = "/tmp/never/#TVName/index.m3u8"
        sections[section] = keys
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1", ini_text(sections))
    proc = program.start("-DEBUG")
    assert wait_exit(proc) == 1
    texts = program.event_log.texts()
    assert f"Can not open Port:{value}  on codecID {n}" in texts
    assert [t for t in texts if t.startswith("Can not open Port:")] == [
        f"Can not open Port:{value}  on codecID {n}"]


@pytest.mark.parametrize("value", ["70000", "-1"])
def test_monitoring_port_outside_the_port_range_is_logged_and_service_runs_on(
        program, short_ts, tmp_path, value):
    def listening(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    cut = int(value) & 0xFFFF
    cut_was_free = not listening(cut)
    program.write_common(COMMON)
    program.write_channel("OKAL_TV1",
                          recorded_channel(short_ts, tmp_path / "rec", Monitoring=value))
    proc = program.start("-DEBUG")
    program.event_log.wait(is_text("started"), 30, what="started")
    assert proc.poll() is None
    assert f"Can not open port:{value} as monitoring!" in program.event_log.texts()
    # Nothing listens on the port number cut to 16 bits.
    assert not (cut_was_free and listening(cut))
    assert program.stop(signal.SIGINT) == 0


def test_taken_monitoring_port_is_logged_and_service_runs_on(program, short_ts, tmp_path):
    holder = taken_tcp_port()
    try:
        port = holder.getsockname()[1]
        program.write_common(COMMON)
        program.write_channel("OKAL_TV1",
                              recorded_channel(short_ts, tmp_path / "rec", Monitoring=port))
        proc = program.start("-DEBUG")
        program.event_log.wait(is_text("started"), 30, what="started")
        program.event_log.wait(lambda e: e["text"].endswith(" created."), 30, what="a file")
        assert proc.poll() is None
    finally:
        holder.close()
    assert f"Can not open port:{port} as monitoring!" in program.event_log.texts()
    assert program.stop(signal.SIGINT) == 0


# Command lines, with the channel name and service name they give.
NAMES = [
    (["-DEBUG", "Extra"], "OKAL_TV1 Extra", "OKAL_TV1_Extra"),
    # Service mode; an empty word adds no blank; a sixth word is ignored.
    (["OKAL", "", "TV1", "x", "y", "z"], "OKAL TV1 x y", "OKAL_TV1_x_y"),
]


@pytest.mark.parametrize("args,channel,service", NAMES, ids=["debug", "service"])
def test_command_line_words_name_the_channel(program, short_ts, tmp_path, args, channel,
                                             service):
    from conftest import Listener

    listener = Listener(program.mailslot_dir)
    try:
        wait_for(lambda: (program.mailslot_dir / "Quorvane").exists(), 10, what="listener")
        program.write_common(COMMON)
        program.write_channel(channel, ini_text({
            channel: {"Input": short_ts},
            "1": {"Protocol": 1, "Stream": free_port(), "Ext": 1,
                  "Record": f"{tmp_path}/rec/#TVName/", "Codec": "-c copy -f mpegts"},
            "3": {"Protocol": 3, "Stream": free_port(),
                  # The playlist's tokens match in any letter case.
                  "Record": f"{tmp_path}/hls/#tvname/#CODECID/index.m3u8",
                  "Codec": "-c copy -f hls -hls_time 1"},
        }))
        program.start(*args)
        program.event_log.wait(is_text("started"), 30, what="started")
        wait_for(lambda: f"{service}:Started" in listener.texts(), 10, what="start notice")
        assert program.stop(signal.SIGTERM) == 0
    finally:
        listener.close()

    entries = program.event_log.entries()
    assert {e["source"] for e in entries} == {"VORN_" + service}
    assert f"{tmp_path}/rec/{service}/00001.ts created." in [e["text"] for e in entries]
    # The playlist's folder keeps the channel name with its blanks.
    assert (tmp_path / "hls" / channel / "3").is_dir()
