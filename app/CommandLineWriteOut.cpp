/*
 * Turns the figures of a finished transfer into text in two forms: a user's format with variables,
 * and the fixed timing line. One table maps each variable name to a function that renders it, and
 * checking, formatting and the JSON object all read that table. Walk is the only parser of a
 * format; CheckWriteOut and FormatWriteOut pass it different callbacks and so agree on what a
 * format means. CheckWriteOut should come first, because FormatWriteOut reports no problems.
 */
#include "app/CommandLineWriteOut.h"

#include <array>
#include <cstdio>
#include <functional>
#include <string_view>

#include "app/CommandLineCheck.h"

namespace {

// curl prints seconds with six decimals, and 0 for a step that did not happen.
std::string Seconds(std::int64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", micros < 0 ? 0.0 : static_cast<double>(micros) / 1e6);
  return text;
}

std::int64_t SpeedDownload(const TWriteOutValues& v) {
  // Guards the division when no time was measured. The product is formed as a double because bytes
  // times a million could overflow 64 bits: 3000 bytes in 1500000 microseconds give 2000.
  if (v.Timing.Total <= 0) return 0;
  return static_cast<std::int64_t>(static_cast<double>(v.SizeDownload) * 1e6 /
                                   static_cast<double>(v.Timing.Total));
}

std::string HttpCode(int code) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d", code);
  return text;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct TVariable {
  std::string_view Name;
  std::function<std::string(const TWriteOutValues&)> Text;
  bool IsString;  // quoted in the JSON object
};

// Built on the first call and kept until the program ends, so the pointers Find returns stay
// valid. The array size must match the entries: a spare element would hold an empty function, and
// Json, which calls each one, would throw.
const std::array<TVariable, 12>& Variables() {
  static const std::array<TVariable, 12> variables{{
      {"http_code", [](const TWriteOutValues& v) { return HttpCode(v.HttpCode); }, false},
      {"size_download", [](const TWriteOutValues& v) { return std::to_string(v.SizeDownload); },
       false},
      {"size_upload", [](const TWriteOutValues& v) { return std::to_string(v.SizeUpload); }, false},
      {"time_namelookup", [](const TWriteOutValues& v) { return Seconds(v.Timing.LookupDone); },
       false},
      {"time_connect", [](const TWriteOutValues& v) { return Seconds(v.Timing.Connected); }, false},
      {"time_appconnect", [](const TWriteOutValues& v) { return Seconds(v.Timing.TlsDone); },
       false},
      {"time_starttransfer", [](const TWriteOutValues& v) { return Seconds(v.Timing.FirstByte); },
       false},
      {"time_total", [](const TWriteOutValues& v) { return Seconds(v.Timing.Total); }, false},
      {"speed_download", [](const TWriteOutValues& v) { return std::to_string(SpeedDownload(v)); },
       false},
      {"url_effective", [](const TWriteOutValues& v) { return v.UrlEffective; }, true},
      {"num_redirects", [](const TWriteOutValues& v) { return std::to_string(v.Timing.Redirects); },
       false},
      {"exitcode", [](const TWriteOutValues& v) { return std::to_string(v.ExitCode); }, false},
  }};
  return variables;
}

std::string Json(const TWriteOutValues& values) {
  std::string out = "{";
  for (const TVariable& variable : Variables()) {
    // More than the opening brace means an entry came before.
    if (out.size() > 1) out += ',';
    out += JsonString(std::string(variable.Name)) + ':';
    const std::string text = variable.Text(values);
    // A JSON number has no leading zeros: the status 000 of no answer is 0.
    out += variable.IsString              ? JsonString(text)
           : variable.Name == "http_code" ? std::to_string(values.HttpCode)
                                          : text;
  }
  return out + "}";
}

// Walks `format`: each piece of plain text and each variable name in turn. False (with the
// name) at a "%{" without its "}".
bool Walk(const std::string& format, const std::function<void(char)>& plain,
          const std::function<void(std::string_view)>& variable) {
  for (std::size_t at = 0; at < format.size(); ++at) {
    const char c = format[at];
    // At the last character next is a NUL, so a closing backslash or percent sign falls through to
    // plain text, as does an unknown escape such as \x.
    const char next = at + 1 < format.size() ? format[at + 1] : '\0';
    if (c == '\\' && (next == 'n' || next == 'r' || next == 't' || next == '\\')) {
      plain(next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\');
      ++at;
    } else if (c == '%' && next == '%') {
      plain('%');
      ++at;
    } else if (c == '%' && next == '{') {
      // The search starts after the brace, so %{} yields an empty name. The text before an
      // unclosed brace has already been handed to the callbacks when this returns false.
      const std::size_t end = format.find('}', at + 2);
      if (end == std::string::npos) return false;
      variable(std::string_view(format).substr(at + 2, end - at - 2));
      // Stands on the closing brace; the loop's own step moves past it.
      at = end;
    } else {
      plain(c);
    }
  }
  return true;
}

const TVariable* Find(std::string_view name) {
  for (const TVariable& variable : Variables()) {
    if (variable.Name == name) return &variable;
  }
  return nullptr;
}

// Precision falls as the time grows: 300 microseconds give "0.3 ms", 12345 give "12 ms" and 950000
// give "0.95 s".
std::string Duration(std::int64_t micros) {
  char text[32];
  if (micros < 1000)
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(micros) / 1e3);
  else if (micros < 100000)
    std::snprintf(text, sizeof text, "%.0f ms", static_cast<double>(micros) / 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(micros) / 1e6);
  return text;
}

std::string Rate(double bytesPerSecond) {
  static constexpr const char* units[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
  std::size_t unit = 0;
  // Stops at the last unit however large the rate is. 1536 gives "1.50 KiB/s", while 512 stays
  // "512 B/s".
  while (bytesPerSecond >= 1024 && unit + 1 < std::size(units)) {
    bytesPerSecond /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.2f %s", bytesPerSecond, units[unit]);
  return text;
}

}  // namespace

std::string CheckWriteOut(const std::string& format) {
  std::string problem;
  // Only the first unknown name is kept. "json" is accepted separately because it stands for the
  // whole table and has no entry in it. An unclosed brace takes precedence over an unknown name.
  const bool closed = Walk(
      format, [](char) {},
      [&problem](std::string_view name) {
        if (problem.empty() && name != "json" && Find(name) == nullptr)
          problem = "--write-out knows no variable '%{" + std::string(name) + "}'";
      });
  if (!closed) return "--write-out has a '%{' without its '}'";
  return problem;
}

// An unknown name adds nothing, and an unclosed brace ends the text there.
std::string FormatWriteOut(const std::string& format, const TWriteOutValues& values) {
  std::string out;
  Walk(
      format, [&out](char c) { out += c; },
      [&out, &values](std::string_view name) {
        if (name == "json") {
          out += Json(values);
        } else if (const TVariable* variable = Find(name)) {
          out += variable->Text(values);
        }
      });
  return out;
}

std::string TimingLine(const THttpTiming& t, std::int64_t bytes) {
  std::string line = "Timing:";
  // The times count from the start of the transfer, so a step's own length is its end minus the
  // end of the step before: lookup done at 1000 and connected at 1300 give "connect 0.3 ms". An
  // earlier step that did not happen is negative and counts as 0. "Timing:" has 7 characters, so a
  // longer line already holds a step and needs a comma.
  const auto step = [&line](const char* name, std::int64_t at, std::int64_t from) {
    if (at < 0) return;
    line += std::string(line.size() > 7 ? ", " : " ") + name + " " +
            Duration(at - std::max<std::int64_t>(from, 0));
  };
  step("lookup", t.LookupDone, 0);
  step("connect", t.Connected, t.LookupDone);
  step("TLS", t.TlsDone, t.Connected);
  // The server's part: from the request's last byte (or the connection) to the answer's first.
  step("first byte", t.FirstByte,
       t.RequestSent >= 0 && t.RequestSent <= t.FirstByte ? t.RequestSent
       : t.TlsDone >= 0                                   ? t.TlsDone
                                                          : t.Connected);
  step("total", t.Total, 0);
  if (t.Total > 0 && bytes > 0)
    line += ", " + Rate(static_cast<double>(bytes) * 1e6 / static_cast<double>(t.Total));
  return line;
}

std::string UrlWithoutPassword(const std::string& url) {
  const auto [offset, length] = UrlPasswordSpan(url);
  if (length == 0) return url;
  // "user:password@" loses ":password".
  return url.substr(0, offset - 1) + url.substr(offset + length);
}
