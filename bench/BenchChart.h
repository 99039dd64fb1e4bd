#pragma once
// The comparison's results as its CSV file keeps them, and the chart drawn from that file, so
// that a chart can be drawn again from the results of any earlier run.

#include <cstdint>
#include <string>
#include <vector>

// One row of the CSV file: one client's medians in one case.
struct ResultLine {
  std::string op, mode;
  std::int64_t size = 0;
  std::string tool;
  int runs = 0;  // good runs; 0 when the client cannot do the case or every run failed
  int failures = 0;
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  double rssKiB = 0;
  double mibPerS = 0;
};

// "6 B", "64 KiB", "256 MiB", "1 GiB": a size as the table and the chart write it.
std::string SizeText(std::int64_t bytes);

// The rows of a CSV file written by bench_compare. Throws std::runtime_error naming the file
// and line when it cannot be read or a row is malformed.
std::vector<ResultLine> ReadResults(const std::string& csvFile);

// Draws PREFIX.png with gnuplot (from PREFIX.dat and PREFIX.gp, written beside it): for each file
// size, every client side by side in each case - throughput, or wall time for files under
// 64 KiB - and then brindlewick's ratios to curl. Subtitle, when not empty, goes under the
// title. False, with the reason printed, when gnuplot is missing or fails.
bool DrawChart(const std::vector<ResultLine>& lines, const std::string& prefix,
               const std::string& subtitle);
