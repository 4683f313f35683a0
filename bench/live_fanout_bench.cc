// Live fan-out load generator: N concurrent clients on 127.0.0.1 against a
// stream server fed at a fixed bit rate in whole-packet chunks. Prints, for
// each N, what every client received against what was produced, the process
// CPU time, the resident memory per client and the time that each
// SendStream2HttpClients call took.
//
//   live_fanout_bench [--seconds S] [--mbit R] [--packets K] [--clients N,N,...]
//                     [--fifo 1]
//   live_fanout_bench --connect PORT [--path /P] [--clients N] [--warmup W]
//                     [--seconds S]
//
// --connect reads another server's live stream (the recorder, Icecast) with
// N clients on one epoll thread: after W seconds it prints "WINDOW start",
// after S more "WINDOW end" and one line
//   READ|N|received bytes per client, sorted|...
// then keeps the clients connected until its standard input closes, so that
// a driver can read the server's CPU time and memory meanwhile.
//
// --fifo 1 runs the producing thread under SCHED_FIFO (root), so that its
// wall times show what the call itself waits for rather than the
// scheduler's sharing of two cores with the I/O and client threads.

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "streaming/http_streamer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPeriod = 251;  // pattern period: a prime, so shifts show

struct Options {
  double seconds = 5;
  double mbit = 5;
  int packets = 100;
  std::vector<int> clients = {10, 100, 1000};
  bool fifo = false;
  int connect_port = 0;
  std::string path = "/";
  double warmup = 4;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--seconds") o.seconds = std::stod(value);
    if (key == "--mbit") o.mbit = std::stod(value);
    if (key == "--packets") o.packets = std::stoi(value);
    if (key == "--fifo") o.fifo = value == "1";
    if (key == "--connect") o.connect_port = std::stoi(value);
    if (key == "--path") o.path = value;
    if (key == "--warmup") o.warmup = std::stod(value);
    if (key == "--clients") {
      o.clients.clear();
      std::stringstream ss(value);
      for (std::string n; std::getline(ss, n, ',');) o.clients.push_back(std::stoi(n));
    }
  }
  return o;
}

// Byte at stream offset i is kPattern[i % kPeriod]; the table is long enough
// to compare any read in one memcmp.
std::vector<uint8_t> MakeTable() {
  std::vector<uint8_t> t(kPeriod + 65536);
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>((i % kPeriod) * 97 + 13);
  return t;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long RssKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void RaiseFileLimit() {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

struct Client {
  int fd = -1;
  std::string head;
  bool head_done = false;
  bool in_order = true;
  std::atomic<bool> closed{false};
  std::atomic<int64_t> received{0};
};

// Reads every client from one epoll thread and checks each byte's place.
class Readers {
 public:
  // Without a table the bytes are counted, not checked.
  Readers(std::vector<Client>& clients, const std::vector<uint8_t>* table)
      : clients_(clients), table_(table), ep_(epoll_create1(0)) {
    for (size_t i = 0; i < clients_.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      epoll_ctl(ep_, EPOLL_CTL_ADD, clients_[i].fd, &ev);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Readers() {
    stop_ = true;
    thread_.join();
    close(ep_);
  }

 private:
  void Run() {
    std::vector<epoll_event> events(256);
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      const int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()), 50);
      for (int e = 0; e < n; ++e) Drain(clients_[events[e].data.u64], buf);
    }
  }
  void Drain(Client& c, std::vector<uint8_t>& buf) {
    for (;;) {
      const ssize_t got = recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        c.closed = true;
        epoll_ctl(ep_, EPOLL_CTL_DEL, c.fd, nullptr);
        return;
      }
      if (got < 0) return;
      size_t off = 0;
      if (!c.head_done) {
        c.head.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(got));
        const size_t end = c.head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        c.head_done = true;
        off = static_cast<size_t>(got) - (c.head.size() - end - 4);
      }
      const size_t len = static_cast<size_t>(got) - off;
      if (len > 0 && table_ &&
          std::memcmp(buf.data() + off, table_->data() + c.received.load() % kPeriod, len) != 0) {
        c.in_order = false;
      }
      c.received += static_cast<int64_t>(len);
    }
  }

  std::vector<Client>& clients_;
  const std::vector<uint8_t>* table_;
  int ep_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int Connect(uint16_t port, const std::string& path = "/live") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  if (send(fd, request.data(), request.size(), 0) < 0) std::perror("send");
  return fd;
}

double ThreadCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

void RunOnce(const Options& o, int n, const std::vector<uint8_t>& table) {
  vorn::TVORN_HttpStreamer streamer(0, "bench", 0, nullptr);
  const uint16_t port = streamer.LocalPort();
  const long rss_before = RssKiB();

  std::vector<Client> clients(static_cast<size_t>(n));
  for (auto& c : clients) c.fd = Connect(port);
  // Declared before the readers, so the sockets close after they stopped.
  struct Closer {
    std::vector<Client>& clients;
    ~Closer() {
      for (auto& c : clients) close(c.fd);
    }
  } closer{clients};
  Readers readers(clients, &table);
  const auto join_deadline = Clock::now() + std::chrono::seconds(30);
  while (streamer.LiveClientCount() < static_cast<size_t>(n) && Clock::now() < join_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long rss_idle = RssKiB();

  const size_t chunk_size = static_cast<size_t>(188 * o.packets);
  const double bytes_per_second = o.mbit * 1e6 / 8;
  const auto interval =
      std::chrono::duration<double>(static_cast<double>(chunk_size) / bytes_per_second);
  std::vector<uint8_t> chunk(chunk_size);
  std::vector<double> call_us;  // wall time
  std::vector<double> cpu_us;   // on-CPU time of the calling thread
  int64_t produced = 0;
  long rss_peak = rss_idle;
  const double cpu0 = CpuSeconds();
  const auto start = Clock::now();
  auto next = start;
  while (Clock::now() - start < std::chrono::duration<double>(o.seconds)) {
    const size_t phase = static_cast<size_t>(produced % kPeriod);
    std::memcpy(chunk.data(), table.data() + phase, chunk_size);
    const double c0 = ThreadCpuMicros();
    const auto t0 = Clock::now();
    streamer.SendStream2HttpClients(chunk.data(), static_cast<int32_t>(chunk_size));
    call_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    cpu_us.push_back(ThreadCpuMicros() - c0);
    produced += static_cast<int64_t>(chunk_size);
    if (call_us.size() % 16 == 0) rss_peak = std::max(rss_peak, RssKiB());
    next += std::chrono::duration_cast<Clock::duration>(interval);
    std::this_thread::sleep_until(next);
  }
  // Let the queues drain before counting.
  const auto drain_deadline = Clock::now() + std::chrono::seconds(10);
  auto all_in = [&] {
    for (const auto& c : clients) {
      if (!c.closed && c.received < produced) return false;
    }
    return true;
  };
  while (!all_in() && Clock::now() < drain_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double cpu = CpuSeconds() - cpu0;

  int64_t min_rx = INT64_MAX, max_rx = 0;
  int out_of_order = 0, closed = 0, complete = 0;
  for (const auto& c : clients) {
    min_rx = std::min(min_rx, c.received.load());
    max_rx = std::max(max_rx, c.received.load());
    out_of_order += c.in_order ? 0 : 1;
    closed += c.closed ? 1 : 0;
    complete += c.received == produced ? 1 : 0;
  }
  std::printf(
      "N=%-5d produced %lld B in %zu chunks of %zu B | per client min %lld max %lld | "
      "complete %d/%d, out of order %d, dropped %d, still counted %d\n",
      n, static_cast<long long>(produced), call_us.size(), chunk_size,
      static_cast<long long>(min_rx), static_cast<long long>(max_rx), complete, n, out_of_order,
      closed, streamer.ClientsCounter.load());
  std::printf(
      "        CPU %.2f s for %.1f s of stream (server and clients in one process) | "
      "SendStream2HttpClients wall median %.1f us, p99 %.1f us, max %.1f us; "
      "on-CPU median %.1f us, p99 %.1f us\n",
      cpu, o.seconds, Percentile(call_us, 0.5), Percentile(call_us, 0.99), Percentile(call_us, 1.0),
      Percentile(cpu_us, 0.5), Percentile(cpu_us, 0.99));
  std::printf(
      "        RSS idle clients: %.1f KiB per client (%ld KiB total); peak while streaming "
      "+%ld KiB\n",
      static_cast<double>(rss_idle - rss_before) / n, rss_idle - rss_before, rss_peak - rss_idle);
  std::fflush(stdout);
}

// Reads another server's stream; see the head of this file.
void ReadServer(const Options& o) {
  const int n = o.clients.empty() ? 1 : o.clients.front();
  std::vector<Client> clients(static_cast<size_t>(n));
  for (size_t i = 0; i < clients.size(); ++i) {
    clients[i].fd = Connect(static_cast<uint16_t>(o.connect_port), o.path);
    // Connect in groups, as players arrive, rather than as one burst.
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  struct Closer {
    std::vector<Client>& clients;
    ~Closer() {
      for (auto& c : clients) close(c.fd);
    }
  } closer{clients};
  Readers readers(clients, nullptr);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup));
  std::vector<int64_t> start(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) start[i] = clients[i].received;
  std::printf("WINDOW start\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  std::vector<int64_t> got(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) got[i] = clients[i].received - start[i];
  std::printf("WINDOW end\n");
  std::sort(got.begin(), got.end());
  std::printf("READ|%d", n);
  for (int64_t g : got) std::printf("|%lld", static_cast<long long>(g));
  std::printf("\n");
  std::fflush(stdout);
  // Connected until the driver has read the server's figures.
  char line[16];
  while (std::fgets(line, sizeof(line), stdin) != nullptr) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  RaiseFileLimit();
  if (o.connect_port > 0) {
    ReadServer(o);
    return 0;
  }
  if (o.fifo) {
    sched_param p{};
    p.sched_priority = 10;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0) {
      std::fprintf(stderr, "SCHED_FIFO not permitted; running with normal scheduling\n");
    }
  }
  const std::vector<uint8_t> table = MakeTable();
  std::printf("live fan-out: %.1f Mbit/s, chunks of %d packets (%d B), %.1f s per run%s\n", o.mbit,
              o.packets, 188 * o.packets, o.seconds, o.fifo ? ", producer under SCHED_FIFO" : "");
  for (int n : o.clients) RunOnce(o, n, table);
  return 0;
}
