// Brindlewick's command line against curl and wget: GET and PUT of files of several sizes,
// directly, through squid, through dante (SOCKS 5) and over HTTPS, each server started here on
// a free loopback port. The clients take turns run by run (interleaved), every file is checked
// byte for byte, and the medians of wall time, CPU time (user + system) and peak memory go to
// a table, a CSV file and a chart drawn by gnuplot. bench/README.md tells how to run it.

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchChart.h"
#include "SameFile.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"
#include "support/TestPki.h"

// Takes the command line through to an exit status: main parses the options, starts the servers
// that the chosen modes need, and then works through size, mode and operation. Command builds a
// client's argument list, Run executes and measures it, and the resulting file is compared with
// the source before the figures join that client's Row. After an optional round against a silent
// server, Report turns the rows into medians, prints them and writes the CSV file, from which the
// chart is then drawn. Rows are laid out in the order of the tool list, so a tool's index also
// finds its row. A failed run lowers the exit status but does not stop the benchmark.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// What one client run cost. A status of -1 means that no valid measurement came back; otherwise it
// is the status read from the launcher's result file, where 0 counts as success.
struct Measure {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  long rssKiB = 0;
  int status = -1;
};

// Runs argv through bench_launch, which measures it from a small process of its own.
Measure Run(const std::vector<std::string>& argv, const fs::path& resultFile) {
  // The launcher takes the result file first and the client's own command line after it.
  std::vector<std::string> full{BENCH_LAUNCH, resultFile.string()};
  full.insert(full.end(), argv.begin(), argv.end());
  // These pointers lead into the strings of full, so full must not change or go out of scope
  // before the spawn. The const_cast is there because posix_spawn takes char* elements.
  std::vector<char*> args;
  for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Measure m;
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return m;
  int status = 0;
  // A signal can interrupt the wait; without the retry, status would be read before the launcher
  // has ended.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The launcher's exit is checked before its file is believed, and the four figures must stand in
  // exactly this order: wall, cpu, rss, status. If either check fails, the run counts as failed.
  std::ifstream in(resultFile);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      !(in >> m.wall >> m.cpu >> m.rssKiB >> m.status))
    m.status = -1;
  return m;
}

// Fills the file from a linear congruential generator that starts at the same seed each call, so
// equal sizes give equal bytes in all modes. It writes blocks of up to 1 MiB, which keeps memory
// flat even for 1 GiB; a 6 byte file is one short block.
void WriteSource(const fs::path& source, std::int64_t bytes) {
  std::ofstream out(source, std::ios::binary);
  std::vector<char> block(1 << 20);
  unsigned x = 12345;
  for (std::int64_t done = 0; done < bytes;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(bytes - done, 1 << 20));
    // The unsigned product wraps around by design. The top eight bits are taken because the low
    // bits of such a generator repeat after a short period.
    for (std::size_t i = 0; i < n; ++i)
      block[i] = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += static_cast<std::int64_t>(n);
  }
}

// Reads a number with an optional binary suffix: "64M" gives 64 * 1048576 = 67108864 and "1.5K"
// gives 1536. The number goes through a double, which is what allows fractions.
std::int64_t ParseSize(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  std::int64_t unit = 1;
  const std::string suffix = end ? end : "";
  if (suffix == "K" || suffix == "k") unit = 1 << 10;
  if (suffix == "M" || suffix == "m") unit = 1 << 20;
  if (suffix == "G" || suffix == "g") unit = 1 << 30;
  return static_cast<std::int64_t>(value * static_cast<double>(unit));
}

// Empty parts are dropped, so "GET,,PUT" gives two entries and a trailing comma adds none.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Takes a copy because it sorts. With an even count it averages the middle two, so 1, 2, 4, 9
// gives 3. No values give 0, which Ratio shows as "-" when it is curl's figure.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Options {
  int runs = 5;
  std::vector<std::int64_t> sizes{6, 1 << 20, 64 << 20, std::int64_t{1} << 30};
  std::vector<std::string> modes{"direct", "proxy", "socks", "https"};
  std::vector<std::string> ops{"GET", "PUT"};
  double silent = 5;  // seconds the silent server waits; 0 leaves that row out
  // Prefix of the files written: the CSV file, the chart and the chart's data and script all add
  // their ending to it.
  std::string out = "bench-results";
  // Only draw the chart again from this CSV file of an earlier run.
  std::string chartFrom;
  // Further brindlewick builds to compare ("before=/path/to/brindlewick").
  std::vector<std::pair<std::string, std::string>> also;
};

// One client: how it is called for a case, or nothing when it cannot do it.
struct Tool {
  std::string name;
  std::string program;
  // Also true for the builds added by --also, which therefore must accept the same options as
  // brindlewick. With both flags false, Command builds a curl command line.
  bool ours = false;
  bool isWget = false;
};

// Squid, dante and the HTTPS server stay null unless their mode was asked for, so they may be used
// only for that mode. The plain web server is started for all modes.
struct Servers {
  std::unique_ptr<NginxPeer> web;
  std::unique_ptr<NginxPeer> secure;
  std::unique_ptr<SquidPeer> squid;
  std::unique_ptr<DantePeer> dante;
  std::string caFile;
};

std::optional<std::vector<std::string>> Command(const Tool& tool, const std::string& mode,
                                                const std::string& op, const Servers& servers,
                                                const std::string& url, const fs::path& file) {
  // The peers are dereferenced only in their own mode, where main has already started them. An
  // empty string then means "not through this one" to the branches below.
  const std::string proxy = mode == "proxy" ? servers.squid->Authority() : "";
  const std::string socks = mode == "socks" ? servers.dante->Authority() : "";
  const bool get = op == "GET";
  std::vector<std::string> argv{tool.program};
  if (tool.ours) {
    argv.insert(argv.end(), {get ? "get" : "put", url, file.string(), "--quiet"});
    if (!proxy.empty()) argv.insert(argv.end(), {"--proxy", proxy});
    if (!socks.empty()) argv.insert(argv.end(), {"--socks", socks, "--socks-level", "5"});
    if (mode == "https") argv.insert(argv.end(), {"--cacert", servers.caFile});
  } else if (!tool.isWget) {
    // With -f curl exits non-zero on an HTTP error status; without it an error page would count as
    // a successful transfer. For a PUT the server's answer is thrown away.
    argv.insert(argv.end(), {"-s", "-f", "-o", get ? file.string() : "/dev/null"});
    if (!get) argv.insert(argv.end(), {"-T", file.string()});
    if (!proxy.empty()) argv.insert(argv.end(), {"-x", "http://" + proxy});
    if (!socks.empty()) argv.insert(argv.end(), {"--socks5", socks});
    if (mode == "https") argv.insert(argv.end(), {"--cacert", servers.caFile});
    argv.push_back(url);
  } else {
    if (!socks.empty()) return std::nullopt;  // wget speaks no SOCKS
    argv.insert(argv.end(), {"-q", "-O", get ? file.string() : "/dev/null"});
    if (!get) argv.insert(argv.end(), {"--method=PUT", "--body-file=" + file.string()});
    if (!proxy.empty()) {
      argv.insert(argv.end(), {"-e", "use_proxy=yes", "-e", "http_proxy=http://" + proxy});
    } else {
      // Keeps wget from picking up a proxy from the environment or its configuration, which would
      // turn a direct case into something else.
      argv.push_back("--no-proxy");
    }
    if (mode == "https") argv.push_back("--ca-certificate=" + servers.caFile);
    argv.push_back(url);
  }
  return argv;
}

// One client's results in one case. The vectors wall, cpu, rss and runs grow together in Add, so
// index i means the same run in all four; failed runs leave gaps in the run numbers, not in the
// vectors.
struct Row {
  std::string op, mode;
  std::int64_t size = 0;
  std::string tool;
  // False when Command has no way to do the case. Such a row is reported as "n/a" and is not a
  // failure.
  bool possible = true;
  std::vector<double> wall{}, cpu{}, rss{};
  int failures = 0;
  std::vector<int> runs{};  // which run each figure came from, to pair it with curl's

  // One good run: its figures join the medians, and a dot shows progress.
  void Add(const Measure& m, int run) {
    runs.push_back(run);
    wall.push_back(m.wall);
    cpu.push_back(m.cpu);
    rss.push_back(static_cast<double>(m.rssKiB));
    std::printf(".");
    std::fflush(stdout);
  }
};

// A server that accepts one connection, says nothing for a while, then answers.
class SilentServer {
 public:
  explicit SilentServer(double seconds) : Seconds_(seconds) {
    Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so the system picks a free one; getsockname then tells which it
    // was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (Fd_ < 0 || ::bind(Fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(Fd_, 8) != 0 || ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("silent server: cannot listen");
    Port_ = ntohs(addr.sin_port);
  }
  // A thread from ServeOne uses this object and its socket, so it must be joined before the object
  // goes.
  ~SilentServer() { ::close(Fd_); }
  int Port() const { return Port_; }
  // Serves the next connection in a thread of its own.
  std::thread ServeOne() {
    return std::thread([this] {
      // The socket has been listening since the constructor, so a client that connects before this
      // thread gets here waits in the queue and is not refused.
      const int c = ::accept4(Fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::this_thread::sleep_for(std::chrono::duration<double>(Seconds_));
      // The request has had the whole delay to arrive, so it is taken without waiting and its
      // content is ignored.
      char request[4096];
      (void)::recv(c, request, sizeof request, MSG_DONTWAIT);
      // The body "hello\n" is the 6 bytes that Content-Length names and that the silent rows give
      // as their size. The terminating zero of the array is not sent.
      const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nhello\n";
      (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      // Reads until the client closes its side. Closing with unread data could make TCP send a
      // reset, and the client might then lose the answer.
      while (::recv(c, request, sizeof request, 0) > 0) {
      }
      ::close(c);
    });
  }

 private:
  double Seconds_;
  int Fd_ = -1;
  int Port_ = 0;
};

void Usage() {
  std::printf(
      "usage: bench_compare [--runs N] [--sizes 6,1M,64M,1G] [--modes direct,proxy,socks,https]\n"
      "                     [--ops GET,PUT] [--silent SECONDS] [--out PREFIX]\n"
      "                     [--also NAME=PROGRAM]...\n"
      "       bench_compare --chart RESULTS.csv [--out PREFIX]\n"
      "Writes PREFIX.csv and PREFIX.png; exits 1 when a run failed or a file differed.\n"
      "With --chart, only draws PREFIX.png from the CSV file of an earlier run.\n");
}

// Returns false after printing the usage for an unknown option and throws when a value is missing;
// main ends with status 2 in both cases.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own index, so the value is not looked at again as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--runs") {
      o.runs = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--sizes") {
      o.sizes.clear();
      for (const auto& s : Split(value(), ',')) o.sizes.push_back(ParseSize(s));
    } else if (a == "--modes") {
      o.modes = Split(value(), ',');
    } else if (a == "--ops") {
      o.ops = Split(value(), ',');
      for (auto& op : o.ops)
        for (auto& c : op) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (a == "--silent") {
      o.silent = std::atof(value().c_str());
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--chart") {
      o.chartFrom = value();
    } else if (a == "--also") {
      const std::string v = value();
      // Splits at the first equals sign, so the program's path may itself contain one.
      const auto eq = v.find('=');
      if (eq == std::string::npos) throw std::runtime_error("--also needs NAME=PROGRAM");
      o.also.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else {
      Usage();
      return false;
    }
  }
  return true;
}

// The lowest and highest of the wall-time ratios run by run (each run against curl's run
// just beside it): how far one run's ratio strays from the median's.
std::string PairedRange(const Row& ours, const Row& curl) {
  // Pairs by run number and not by position, since a failed run is missing from its vector. With
  // ours at 0.2 s and 0.3 s in runs 0 and 2, and curl at 0.1, 0.1 and 0.2 s in runs 0 to 2, the
  // ratios are 2.0 and 1.5, giving "1.50-2.00".
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.runs.size(); ++i)
    for (std::size_t j = 0; j < curl.runs.size(); ++j)
      if (curl.runs[j] == ours.runs[i] && curl.wall[j] > 0)
        ratios.push_back(ours.wall[i] / curl.wall[j]);
  if (ratios.empty()) return "-";
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  char text[32];
  std::snprintf(text, sizeof text, "%.2f-%.2f", *lo, *hi);
  return text;
}

// The "-" avoids a division by zero, for instance when curl's CPU time was too short to measure.
std::string Ratio(double ours, double curl) {
  if (curl <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ours / curl);
  return text;
}

// Prints the table and writes it as PREFIX.csv; returns the file's name.
std::string Report(const Options& o, const std::vector<Row>& rows, const std::string& load) {
  // Finds curl's row for the same operation, mode and size. The pointers lead into rows, which
  // does not change here.
  std::map<std::string, const Row*> curlOf;
  for (const Row& r : rows)
    if (r.tool == "curl") curlOf[r.op + r.mode + std::to_string(r.size)] = &r;
  const std::string csvName = o.out + ".csv";
  std::ofstream csv(csvName);
  csv << "op,mode,size_bytes,tool,runs,failures,wall_s,cpu_s,peak_rss_kib,mib_per_s,"
         "wall_vs_curl,cpu_vs_curl,rss_vs_curl,wall_vs_curl_run_by_run\n";
  std::printf("\nMedians of %d interleaved runs; ratios to curl in the same run. %s\n", o.runs,
              load.c_str());
  std::printf("%-4s %-7s %8s %-12s %9s %9s %10s %9s | %6s %6s %6s %11s\n", "op", "mode", "size",
              "tool", "wall s", "cpu s", "rss KiB", "MiB/s", "wall", "cpu", "rss", "wall runs");
  for (const Row& r : rows) {
    const std::string key = r.op + r.mode + std::to_string(r.size);
    const Row* curl = curlOf.count(key) ? curlOf[key] : nullptr;
    if (!r.possible) {
      std::printf("%-4s %-7s %8s %-12s %9s %9s %10s %9s | %6s %6s %6s %11s\n", r.op.c_str(),
                  r.mode.c_str(), SizeText(r.size).c_str(), r.tool.c_str(), "n/a", "n/a", "n/a",
                  "n/a", "n/a", "n/a", "n/a", "n/a");
      // Zero runs make DrawChart treat the case as having no figure. ReadResults demands 14 fields
      // a row and counts a trailing comma as one more empty field, so the number of commas
      // matters.
      csv << r.op << ',' << r.mode << ',' << r.size << ',' << r.tool << ",0,0,,,,,,,,\n";
      continue;
    }
    const double wall = Median(r.wall), cpu = Median(r.cpu), rss = Median(r.rss);
    // MiB per second from the median time: 64 MiB in 0.5 s is 128. When no run succeeded the
    // median is 0 and so is the rate.
    const double rate = wall > 0 ? static_cast<double>(r.size) / (1 << 20) / wall : 0;
    const bool withCurl = curl != nullptr && curl->possible && !curl->wall.empty();
    const std::string rw = withCurl ? Ratio(wall, Median(curl->wall)) : "-";
    const std::string rc = withCurl ? Ratio(cpu, Median(curl->cpu)) : "-";
    const std::string rr = withCurl ? Ratio(rss, Median(curl->rss)) : "-";
    // Left out for curl's own row, where each pair would be a run against itself and the range
    // always 1.00-1.00.
    const std::string range = withCurl && curl != &r ? PairedRange(r, *curl) : "-";
    std::printf("%-4s %-7s %8s %-12s %9.4f %9.4f %10.0f %9.1f | %6s %6s %6s %11s%s\n", r.op.c_str(),
                r.mode.c_str(), SizeText(r.size).c_str(), r.tool.c_str(), wall, cpu, rss, rate,
                rw.c_str(), rc.c_str(), rr.c_str(), range.c_str(), r.failures ? "  FAILED" : "");
    // The runs column holds the good runs, not the number asked for. The "-" of the table becomes
    // an empty field.
    csv << r.op << ',' << r.mode << ',' << r.size << ',' << r.tool << ',' << r.wall.size() << ','
        << r.failures << ',' << wall << ',' << cpu << ',' << rss << ',' << rate << ','
        << (rw == "-" ? "" : rw) << ',' << (rc == "-" ? "" : rc) << ',' << (rr == "-" ? "" : rr)
        << ',' << (range == "-" ? "" : range) << '\n';
  }
  std::printf("CSV: %s\n", csvName.c_str());
  return csvName;
}

// The first figure in /proc/loadavg is the average over the last minute. hardware_concurrency may
// return 0 when it cannot tell, hence the lower bound of 1.
std::string LoadText() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  char text[80];
  std::snprintf(text, sizeof text, "load %.1f on %u cores", one,
                std::max(1u, std::thread::hardware_concurrency()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    if (!ParseOptions(argc, argv, o)) return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_compare: %s\n", e.what());
    return 2;
  }
  // Drawing from an old CSV file comes first, since it needs neither servers nor clients.
  if (!o.chartFrom.empty()) {
    try {
      return DrawChart(ReadResults(o.chartFrom), o.out, "") ? 0 : 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_compare: %s\n", e.what());
      return 1;
    }
  }
  // The names "brindlewick" and "curl" are also keys: Report and DrawChart look for them to form
  // the ratios.
  std::vector<Tool> tools{{"brindlewick", BRINDLEWICK_BINARY, true, false}};
  for (const auto& [name, program] : o.also) tools.push_back({name, program, true, false});
  tools.push_back({"curl", "curl", false, false});
  tools.push_back({"wget", "wget", false, true});

  // Taken before the servers start, so it shows how busy the machine was without the benchmark.
  const std::string loadBefore = LoadText();
  Servers servers;
  // Declared outside the try block because the certificate files in it are needed for as long as
  // the clients run.
  PeerTempDir pkiDir("brindle-bench-pki");
  std::optional<support::TestPki> pki;
  auto wants = [&](const char* mode) {
    return std::find(o.modes.begin(), o.modes.end(), mode) != o.modes.end();
  };
  try {
    // Started whatever the modes are, because the silent round below uses its directory too.
    servers.web = std::make_unique<NginxPeer>();
    if (wants("proxy")) servers.squid = std::make_unique<SquidPeer>();
    if (wants("socks")) servers.dante = std::make_unique<DantePeer>();
    if (wants("https")) {
      pki.emplace(pkiDir.Path().string());
      const support::TestCertificate cert = pki->Issue("server");
      servers.secure = std::make_unique<NginxPeer>(
          PeerOptions{.tlsChain = cert.ChainFile, .tlsKey = cert.KeyFile});
      servers.caFile = pki->CaFile();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_compare: a server did not start: %s\n", e.what());
    return 1;
  }

  bool ok = true;
  std::vector<Row> rows;
  for (const std::int64_t size : o.sizes) {
    for (const std::string& mode : o.modes) {
      const NginxPeer& web = mode == "https" ? *servers.secure : *servers.web;
      // Lies in the document root so that the server can deliver it for GET; PUT uploads the same
      // file, and both results are compared with it.
      const fs::path source = web.DocRoot() / "source.bin";
      WriteSource(source, size);
      const fs::path outDir = web.Dir() / "out";
      fs::create_directories(outDir);
      for (const std::string& op : o.ops) {
        std::printf("%s %s %s:", op.c_str(), mode.c_str(), SizeText(size).c_str());
        std::fflush(stdout);
        // All rows of the case are added before the first run: rows[first + i] belongs to
        // tools[i], and the references taken below stay valid because the vector does not grow
        // meanwhile.
        const std::size_t first = rows.size();
        for (const Tool& t : tools)
          rows.push_back(Row{op, mode, size, t.name, true, {}, {}, {}, 0});
        for (int run = 0; run < o.runs; ++run) {
          // The clients' order changes from run to run (the same orders in every row and
          // every run of the benchmark): none always runs first, on a warm cache, or right
          // after the same other client (one identical build measured 0.57 and 1.26 of curl
          // on GET 1 GiB when one copy always followed wget).
          std::vector<std::size_t> order(tools.size());
          // Indexes are shuffled, not the tools themselves, so that a tool and its row still share
          // one index.
          std::iota(order.begin(), order.end(), std::size_t{0});
          std::mt19937 shuffle(static_cast<std::uint32_t>(run) + 1);
          std::shuffle(order.begin(), order.end(), shuffle);
          for (const std::size_t i : order) {
            const Tool& tool = tools[i];
            Row& row = rows[first + i];
            // A file name per client keeps the results apart, in the download directory as well as
            // among the uploads.
            const std::string name = tool.name + ".bin";
            const fs::path local = op == "GET" ? outDir / name : source;
            const std::string url =
                op == "GET" ? web.Url("/source.bin") : web.Url("/upload/" + name);
            const auto argv = Command(tool, mode, op, servers, url, local);
            if (!argv) {
              row.possible = false;
              continue;
            }
            const Measure m = Run(*argv, web.Dir() / "measure.txt");
            const fs::path result = op == "GET" ? outDir / name : web.UploadDir() / name;
            // The files are compared only after a good exit, and outside the measured time.
            const bool same = m.status == 0 && SameFile(source, result);
            std::error_code ec;
            // The result goes before the next run, so a leftover copy cannot pass for a new
            // transfer. The error code keeps a file that was never made from throwing.
            fs::remove(result, ec);
            if (!same) {
              ++row.failures;
              ok = false;
              // The temporary string behind c_str lives until the printf call is complete, so the
              // pointer is good here but must not be stored.
              std::printf(
                  " [%s: %s]", tool.name.c_str(),
                  m.status != 0 ? ("exit " + std::to_string(m.status)).c_str() : "file differs");
              continue;
            }
            row.Add(m, run);
          }
        }
        std::printf("\n");
      }
      fs::remove(source);
    }
  }

  if (o.silent > 0) {
    // The server accepts and says nothing: what a client spends waiting is what counts.
    SilentServer silent(o.silent);
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    const fs::path outDir = servers.web->Dir() / "out";
    fs::create_directories(outDir);
    std::printf("GET silent %gs:", o.silent);
    const std::size_t first = rows.size();
    for (const Tool& t : tools)
      rows.push_back(Row{"GET", "silent", 6, t.name, true, {}, {}, {}, 0});
    // One client at a time and one run each, whatever --runs says.
    for (std::size_t i = 0; i < tools.size(); ++i) {
      std::thread server = silent.ServeOne();
      // A direct GET is something Command can build for all the tools, so the result is
      // dereferenced without a check.
      const auto argv = Command(tools[i], "direct", "GET", servers, url, outDir / "silent.bin");
      const Measure m = Run(*argv, outDir / "measure.txt");
      // The thread ends once the client has closed its connection; it must be joined before the
      // next client or the server's destructor.
      server.join();
      Row& row = rows[first + i];
      if (m.status != 0) {
        ++row.failures;
        ok = false;
        continue;
      }
      // All clients get run number 0, so PairedRange still finds curl's run and gives a range of
      // one ratio.
      row.Add(m, 0);
    }
    std::printf("\n");
  }

  const std::string load = loadBefore + " before, " + LoadText() + " after";
  const std::string csvName = Report(o, rows, load);
  // Reads the CSV file back, the same way as --chart does. A chart that cannot be drawn is
  // reported but does not change the exit status, which depends on the runs alone.
  try {
    DrawChart(ReadResults(csvName), o.out, load);
  } catch (const std::exception& e) {
    std::printf("no chart: %s\n", e.what());
  }
  if (!ok) std::printf("FAILED: a run failed or a file differed\n");
  return ok ? 0 : 1;
}
