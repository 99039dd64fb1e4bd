#pragma once
// What the command line tells about a finished transfer beyond the log: the "Timing:" line and
// the text of -w/--write-out, curl's variables filled in.

#include <cstdint>
#include <string>

#include "http/HttpTiming.h"

struct TWriteOutValues {
  int HttpCode = 0;  // 0 when no answer came
  std::int64_t SizeDownload = 0;
  std::int64_t SizeUpload = 0;
  THttpTiming Timing;
  std::string UrlEffective;  // without a password
  int ExitCode = 0;
};

// Empty when every %{...} of `format` is known, else the problem (one line).
std::string CheckWriteOut(const std::string& format);

// `format` with \n, \r, \t, \\ and %% taken as curl takes them and each %{name} replaced.
std::string FormatWriteOut(const std::string& format, const TWriteOutValues& values);

// "Timing: lookup 1 ms, connect 0.3 ms, TLS 4 ms, first byte 12 ms, total 0.95 s, 1.05 GiB/s":
// the time of each step on its own, steps that did not happen left out; `bytes` moved (the
// document, or the upload) give the rate.
std::string TimingLine(const THttpTiming& timing, std::int64_t bytes);

// `url` with the password of its user info left out.
std::string UrlWithoutPassword(const std::string& url);
