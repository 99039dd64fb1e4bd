// The chart: one panel per file size with every client side by side in each case, the way a
// reader compares them, and one panel of brindlewick's ratios to curl, which is what the
// targets are set in.

#include "BenchChart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// Below this size a transfer is all start-up: its throughput says nothing, its time does.
constexpr std::int64_t kThroughputFrom = 64 << 10;
constexpr int kColumns = 14;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

double Number(const std::string& text) {
  return text.empty() ? 0 : std::strtod(text.c_str(), nullptr);
}

// A gnuplot string: in double quotes, so a name of any kind stays one column.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The same colour for a client in every chart: brindlewick strong, the others calm, further
// brindlewick builds (--also) in the colours left.
std::string ColourOf(const std::string& tool, std::size_t& nextSpare) {
  static const char* const kSpare[] = {"#e69f00", "#999999", "#d55e00", "#cc79a7"};
  if (tool == "brindlewick") return "#7b3294";
  if (tool == "curl") return "#1b9e77";
  if (tool == "wget") return "#56b4e9";
  return kSpare[nextSpare++ % (sizeof kSpare / sizeof kSpare[0])];
}

template <class T>
void AddOnce(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

std::string SizeText(std::int64_t bytes) {
  if (bytes >= (1 << 30) && bytes % (1 << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1 << 10) && bytes % (1 << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " B";
}

std::vector<ResultLine> ReadResults(const std::string& csvFile) {
  std::ifstream in(csvFile);
  if (!in) throw std::runtime_error("cannot read " + csvFile);
  std::vector<ResultLine> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (number == 1) {
      if (text.rfind("op,mode,size_bytes,tool,", 0) != 0)
        throw std::runtime_error(csvFile + " is no results file of bench_compare");
      continue;
    }
    if (text.empty()) continue;
    const std::vector<std::string> f = Fields(text);
    if (f.size() != kColumns || f[0].empty() || f[3].empty())
      throw std::runtime_error(csvFile + ":" + std::to_string(number) + ": malformed row");
    ResultLine r;
    r.op = f[0];
    r.mode = f[1];
    r.size = std::strtoll(f[2].c_str(), nullptr, 10);
    r.tool = f[3];
    r.runs = std::atoi(f[4].c_str());
    r.failures = std::atoi(f[5].c_str());
    r.wall = Number(f[6]);
    r.cpu = Number(f[7]);
    r.rssKiB = Number(f[8]);
    r.mibPerS = Number(f[9]);
    lines.push_back(r);
  }
  return lines;
}

bool DrawChart(const std::vector<ResultLine>& lines, const std::string& prefix,
               const std::string& subtitle) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
    std::printf("gnuplot not found: no chart\n");
    return false;
  }
  // Cases, sizes and clients in the order the run met them.
  std::vector<std::string> cases, tools;
  std::vector<std::int64_t> sizes;
  std::map<std::string, const ResultLine*> byKey;
  int runs = 0;
  auto key = [](const std::string& c, std::int64_t size, const std::string& tool) {
    return c + '/' + std::to_string(size) + '/' + tool;
  };
  for (const ResultLine& r : lines) {
    const std::string c = r.op + ' ' + r.mode;
    if (r.mode != "silent") {
      AddOnce(cases, c);
      AddOnce(sizes, r.size);
    }
    AddOnce(tools, r.tool);
    if (r.runs > 0 && r.wall > 0) byKey[key(c, r.size, r.tool)] = &r;
    runs = std::max(runs, r.runs);
  }

  const std::string data = prefix + ".dat", script = prefix + ".gp";
  std::ofstream d(data);
  // One block per size: a row per case, a column per client ("?" where it has no figure, such
  // as wget through SOCKS; the chart writes "n/a" there rather than leave a bar out unsaid).
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> missing(sizes.size());
  for (std::size_t s = 0; s < sizes.size(); ++s) {
    const std::int64_t size = sizes[s];
    d << "case";
    for (const auto& t : tools) d << ' ' << Quoted(t);
    d << '\n';
    for (std::size_t ci = 0; ci < cases.size(); ++ci) {
      const std::string& c = cases[ci];
      d << Quoted(c);
      for (std::size_t ti = 0; ti < tools.size(); ++ti) {
        const auto it = byKey.find(key(c, size, tools[ti]));
        if (it == byKey.end()) {
          d << " ?";
          missing[s].emplace_back(ci, ti);
        } else {
          d << ' ' << (size < kThroughputFrom ? it->second->wall * 1000 : it->second->mibPerS);
        }
      }
      d << '\n';
    }
    d << "\n\n";
  }
  // The last block: brindlewick against curl, every size and the silent server.
  d << "# case, then brindlewick / curl in wall time, CPU time and peak memory\n";
  int ratioRows = 0;
  for (const ResultLine& r : lines) {
    if (r.tool != "brindlewick") continue;
    const std::string c = r.op + ' ' + r.mode;
    const auto ours = byKey.find(key(c, r.size, "brindlewick"));
    const auto curl = byKey.find(key(c, r.size, "curl"));
    if (ours == byKey.end() || curl == byKey.end()) continue;
    const ResultLine &o = *ours->second, &k = *curl->second;
    d << Quoted(c + ' ' + SizeText(r.size)) << ' ' << o.wall / k.wall << ' '
      << (k.cpu > 0 ? o.cpu / k.cpu : 0) << ' ' << (k.rssKiB > 0 ? o.rssKiB / k.rssKiB : 0) << '\n';
    ++ratioRows;
  }
  d.close();

  std::size_t spare = 0;
  std::string colours;
  for (const auto& t : tools) colours += (colours.empty() ? "" : " ") + ColourOf(t, spare);
  const int panelHeight = 270, ratioHeight = 330;
  const auto height = static_cast<int>(sizes.size()) * panelHeight + ratioHeight + 60;
  std::ofstream g(script);
  g << "set terminal pngcairo size 1400," << height << " font 'DejaVu Sans,10'\n"
    << "set output " << Quoted(prefix + ".png") << "\n"
    << "set datafile missing '?'\n"
    << "set style data histograms\nset style histogram clustered gap 1\n"
    << "set style fill solid 0.85 border -1\n"
    << "set grid ytics\nset key top left horizontal samplen 1.5\n"
    << "set yrange [0:*]\nset offsets 0, 0, graph 0.18, 0\n"
    << "colours = " << Quoted(colours) << "\n"
    << "heading = "
    << Quoted("brindlewick, curl and wget on loopback: " +
              (runs == 1 ? std::string("one run each")
                         : "medians of " + std::to_string(runs) + " interleaved runs"));
  if (!subtitle.empty()) g << " . \"\\n\" . " << Quoted(subtitle);
  g << "\nset multiplot title heading font ',12'\n";
  const double top = 1.0 - 60.0 / height;
  double y = top;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double h = static_cast<double>(panelHeight) / height;
    y -= h;
    const bool small = sizes[i] < kThroughputFrom;
    // A cluster of n bars with a gap of one bar's width: bar t sits (t - (n - 1) / 2) / (n + 1)
    // off the middle of its case.
    const double n = static_cast<double>(tools.size());
    for (const auto& [ci, ti] : missing[i])
      g << "set label 'n/a' at "
        << static_cast<double>(ci) + (static_cast<double>(ti) - (n - 1) / 2) / (n + 1)
        << ", first 0 center offset 0, 0.6 font ',8'\n";
    g << "set origin 0," << y << "\nset size 1," << h << "\n"
      << "set xrange [-0.6:" << cases.size() - 0.4 << "]\n"
      << "set title "
      << Quoted(SizeText(sizes[i]) + (small ? ": wall time in ms (lower is better)"
                                            : ": throughput in MiB/s (higher is better)"))
      << "\nplot for [c=2:" << tools.size() + 1 << "] " << Quoted(data) << " index " << i
      << " using c:xtic(1) title columnheader(c) lc rgb word(colours, c - 1)\nunset label\n";
  }
  g << "set origin 0,0\nset size 1," << static_cast<double>(ratioHeight) / height << "\n"
    << "set title 'brindlewick / curl in the same run (lower is better; the dashed line is curl)'\n"
    << "set xtics rotate by -35 font ',8'\nset xrange [-0.6:" << ratioRows - 0.4 << "]\n"
    << "plot " << Quoted(data) << " index " << sizes.size()
    << " using 2:xtic(1) title 'wall' lc rgb '#7b3294', '' index " << sizes.size()
    << " using 3 title 'CPU' lc rgb '#c2a5cf', '' index " << sizes.size()
    << " using 4 title 'peak memory' lc rgb '#f1a340', 1 with lines lc 'black' dt 2 notitle\n"
    << "unset multiplot\n";
  g.close();
  if (std::system(("gnuplot " + ShellQuoted(script)).c_str()) != 0) {
    std::printf("gnuplot failed: no chart\n");
    return false;
  }
  std::printf("chart: %s.png\n", prefix.c_str());
  return true;
}
