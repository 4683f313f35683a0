"""Connections to a running channel: persistent HLS connections, the cap on
open connections, the send timeout of stream answers and the bound on
request bodies, with real clients (curl and sockets)."""

import socket
import subprocess
import time
from datetime import date
from types import SimpleNamespace

import pytest

from conftest import ProgramFolder, fetch_metrics, free_port, ini_text, parse_index, wait_for
from test_streaming import LiveClient, connect_when_listening, heavy_input  # noqa: F401

MAX_CLIENTS = 20
SEND_TIMEOUT = 3


@pytest.fixture(scope="module")
def channel(tmp_path_factory, heavy_input):  # noqa: F811
    tmp = tmp_path_factory.mktemp("connections")
    prog = ProgramFolder(tmp / "prog")
    ports = SimpleNamespace(live=free_port(), metrics=free_port(), hls=free_port())
    prog.write_common(ini_text({"Common": {"Split": "H", "DailyFolder": "yyyy-mm-dd"}}))
    prog.write_channel("OKAL_TV1", ini_text({
        "OKAL_TV1": {"Input": heavy_input, "Monitoring": ports.metrics,
                     "MaxClients": MAX_CLIENTS, "SendTimeout": SEND_TIMEOUT},
        "1": {"Protocol": 1, "Stream": f"127.0.0.1:{ports.live}", "Ext": 1,
              "Record": f"{tmp}/rec/#Date/#TVName/", "Codec": "-c copy -f mpegts"},
        "3": {"Protocol": 3, "Stream": ports.hls,
              "Record": f"{tmp}/hls/#TVName/#CodecID/index.m3u8",
              "Codec": "-c copy -f hls -hls_time 1 -hls_list_size 0"},
    }))
    prog.start("-DEBUG")
    segments = tmp / "hls" / "OKAL_TV1" / "3"
    wait_for(lambda: len(list(segments.glob("*.ts"))) >= 2, 60, what="HLS segments")
    yield SimpleNamespace(prog=prog, ports=ports, tmp=tmp, segments=segments)
    prog.stop()


def streams(ch):
    return fetch_metrics(ch.ports.metrics).get("stream_active_connections")


def read_answer(sock, pending=b""):
    """One answer with a Content-Length from a socket that stays open; returns
    (head, body, bytes of the next answer already read)."""
    buf = pending
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        assert chunk, f"connection closed after {buf!r}"
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n")
                  if l.lower().startswith(b"content-length:"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        assert chunk, "connection closed inside a body"
        rest += chunk
    return head.decode(), rest[:length], rest[length:]


def test_hls_requests_share_one_connection_until_it_idles(channel):
    seg = sorted(channel.segments.glob("*.ts"))[0]
    first, second = channel.tmp / "first", channel.tmp / "second"
    out = subprocess.run(
        ["curl", "-sS", "-w", "%{http_code} %{num_connects}\n",
         "-o", str(first), f"http://127.0.0.1:{channel.ports.hls}/{seg.name}",
         "-o", str(second), f"http://127.0.0.1:{channel.ports.hls}/index.m3u8"],
        capture_output=True, text=True, timeout=30, check=True).stdout.split("\n")
    # The second answer came on the connection of the first.
    assert out[:2] == ["200 1", "200 0"], out
    assert first.read_bytes() == seg.read_bytes()
    assert second.read_bytes().startswith(b"#EXTM3U")

    # HTTP/1.0 keeps the connection when it asks to, and the server closes
    # it once it has been idle for a while.
    s = socket.create_connection(("127.0.0.1", channel.ports.hls), timeout=60)
    request = f"GET /{seg.name} HTTP/1.0\r\nConnection: keep-alive\r\n\r\n".encode()
    s.sendall(request + request)
    head, body, rest = read_answer(s)
    assert head.startswith("HTTP/1.1 200 OK\r\n") and "Connection: keep-alive" in head, head
    assert body == seg.read_bytes()
    head, body, rest = read_answer(s, rest)
    assert body == seg.read_bytes() and rest == b""
    began = time.monotonic()
    assert s.recv(65536) == b"", "the idle connection was not closed"
    assert time.monotonic() - began < 40
    s.close()


@pytest.mark.parametrize("port_name,size,status", [
    ("hls", 65536, 404),
    ("hls", 65537, 413),
    ("live", 66560, 413),
])
def test_request_bodies_past_64_kib_are_refused(channel, port_name, size, status):
    body = channel.tmp / f"body{size}"
    body.write_bytes(b"x" * size)
    port = getattr(channel.ports, port_name)
    out = subprocess.run(
        ["curl", "-sS", "-o", str(channel.tmp / "answer"), "-w", "%{http_code}",
         "--data-binary", f"@{body}", f"http://127.0.0.1:{port}/nothing.txt"],
        capture_output=True, text=True, timeout=30)
    assert out.stdout == str(status), out.stderr
    if status == 413:
        assert (channel.tmp / "answer").read_bytes() == b"413 Payload Too Large"


def test_a_stalled_range_client_is_dropped_after_the_send_timeout(channel):
    today = date.today().isoformat()
    index = channel.tmp / "rec" / today / "OKAL_TV1" / "index.txt"
    # Some 10 MB of recording: more than the socket buffers between us hold.
    wait_for(lambda: index.exists() and len(parse_index(index)[0]) >= 10, 60,
             what="ten seconds of recording")
    seconds = [e[0] for e in parse_index(index)[0]]
    before = streams(channel)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", channel.ports.live))
    s.sendall(f"GET /?start={today}T{seconds[0]}&end={today}T{seconds[9]} HTTP/1.1\r\n"
              f"Host: x\r\n\r\n".encode())
    wait_for(lambda: streams(channel) == before + 1, 30, what="the range counted")
    # It reads nothing: once the socket buffers are full, no byte moves.
    wait_for(lambda: streams(channel) == before, 60, interval=0.5, what="the stalled range dropped")
    s.settimeout(30)
    got = b""
    try:
        while True:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            got += chunk
    except ConnectionResetError:
        pass
    head, _, body = got.partition(b"\r\n\r\n")
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n")
                  if l.startswith(b"Content-Length:"))
    assert 0 < len(body) < length, (len(body), length)
    s.close()


def test_connections_past_max_clients_get_503_while_the_others_keep_their_rate(channel):
    clients = [connect_when_listening(channel.ports.live)]
    clients += [LiveClient(channel.ports.live) for _ in range(MAX_CLIENTS - 1)]
    try:
        wait_for(lambda: streams(channel) == MAX_CLIENTS, 30, what="twenty live clients")
        for _ in range(2):
            out = subprocess.run(
                ["curl", "-sS", "-D", "-", "-o", str(channel.tmp / "refused"),
                 f"http://127.0.0.1:{channel.ports.live}/"],
                capture_output=True, text=True, timeout=30)
            assert out.stdout.startswith("HTTP/1.1 503 Service Unavailable\n"), out.stdout
            assert (channel.tmp / "refused").read_bytes() == b"Too many connections"
        def recorded():
            return sum(p.stat().st_size for p in (channel.tmp / "rec").glob("*/OKAL_TV1/*.ts"))
        counts = [len(c.body) for c in clients]
        size = recorded()
        time.sleep(4)
        grown = recorded() - size
        got = [len(c.body) - n for c, n in zip(clients, counts)]
        assert grown > 0
        # Every live client still gets the stream as it is recorded.
        assert min(got) >= 0.7 * grown, (got, grown)
        assert not any(c.closed for c in clients)
        assert streams(channel) == MAX_CLIENTS
    finally:
        for c in clients:
            c.close()
