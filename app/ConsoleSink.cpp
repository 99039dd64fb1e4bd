/*
 * Sends a transfer's output to two streams that may share one terminal. Whatever writes a line
 * first erases the progress line, which is drawn without a newline and remembered in
 * ProgressShown_. Header lines can come twice, live through ShowHeaderLine and again through
 * AppendLog; LiveHeader_ and its counter let the second copy be dropped. Document lines may be
 * held back until ReleaseDocument shows or discards them. Text bound for the error stream, and for
 * the output stream when that is a terminal, passes through EscapeControls.
 */
#include "app/ConsoleSink.h"

#include <cstdio>
#include <ostream>
#include <string_view>

#include "app/TransferProgress.h"
#include "app/Utf8Text.h"

namespace {
// Back to the start of the line and clear it.
constexpr const char* EraseLine = "\r\x1b[K";

std::string Clock(std::chrono::steady_clock::duration time) {
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
  char text[32];
  // Hours appear only when needed: 65 seconds give "1:05", 3725 give "1:02:05".
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

constexpr std::string_view HeaderPrefix = "hdr>";

}  // namespace

TConsoleSink::TConsoleSink(std::ostream& out, std::ostream& err, bool errIsTerminal,
                           std::string localFile)
    : Out_(out), Err_(err), ErrIsTerminal_(errIsTerminal), LocalFile_(std::move(localFile)) {}

void TConsoleSink::AppendLog(const std::string& line) {
  if (ShownLive(line)) return;
  // A header that came without being shown live (a proxy's answer to CONNECT) is HEAD's
  // answer all the same.
  if (HeaderToOut_ && line.starts_with(HeaderPrefix)) {
    WriteOut(line.substr(HeaderPrefix.size()));
    return;
  }
  WriteLog(line);
}

void TConsoleSink::ShowHeaderLine(std::size_t index, const std::string& line) {
  // The status line starts a new response, so the lines remembered from the one before and the
  // count of repeats are dropped together.
  if (index == 0) {
    if (HeaderToOut_ && !LiveHeader_.empty()) Out_ << '\n';
    LiveHeader_.clear();
    LiveHeaderRepeated_ = 0;
  }
  LiveHeader_.push_back(line);
  if (HeaderToOut_) {
    WriteOut(line);
  } else {
    WriteLog(std::string(HeaderPrefix) + line);
  }
}

void TConsoleSink::WriteOut(const std::string& line) {
  EraseProgress();
  Out_ << (OutIsTerminal_ ? EscapeControls(line) : line) << '\n';
  Out_.flush();
}

bool TConsoleSink::ShownLive(const std::string& line) {
  // The closing lines repeat the header of the last response in the order it came.
  if (!line.starts_with(HeaderPrefix) || LiveHeaderRepeated_ >= LiveHeader_.size()) return false;
  // The counter moves only on a match, so lines must repeat in their order; one that differs is
  // logged and the same live line is awaited still. A header that occurs twice is matched twice,
  // and once all have been repeated, another copy is logged.
  if (line.compare(HeaderPrefix.size(), std::string::npos, LiveHeader_[LiveHeaderRepeated_]) != 0)
    return false;
  ++LiveHeaderRepeated_;
  return true;
}

void TConsoleSink::WriteLog(const std::string& line) {
  if (Quiet_) return;
  EraseProgress();
  // Escaped also into a file or a pipe: a saved log must not drive the terminal it is
  // shown on later.
  Err_ << EscapeControls(line) << '\n';
  Err_.flush();
}

void TConsoleSink::AppendDocument(const std::string& line) {
  if (HoldDocument_) {
    HeldDocument_.push_back(line);
    return;
  }
  EraseProgress();
  if (DocumentToErr_) {
    Err_ << EscapeControls(line) << '\n';
  } else {
    Out_ << (OutIsTerminal_ ? EscapeControls(line) : line) << '\n';
  }
}

void TConsoleSink::ReleaseDocument(bool show) {
  // Cleared before the lines are replayed, or AppendDocument would put them back on hold. The swap
  // empties the store even when the lines are dropped.
  HoldDocument_ = false;
  std::vector<std::string> held;
  held.swap(HeldDocument_);
  if (!show) return;
  for (const std::string& line : held) AppendDocument(line);
}

void TConsoleSink::AppendMessage(const std::string& line) {
  EraseProgress();
  Err_ << EscapeControls(line) << '\n';
  Err_.flush();
}

void TConsoleSink::ShowProgress(TTransferProgress& progress) {
  // DueForUpdate is asked last, so it isn't called at all when no progress can be shown.
  if (!ErrIsTerminal_ || Quiet_ || !progress.DueForUpdate()) return;
  Err_ << EraseLine << ProgressText(progress);
  Err_.flush();
  ProgressShown_ = true;
}

void TConsoleSink::EndProgress(TTransferProgress&) {
  EraseProgress();
}

void TConsoleSink::ShowSummary(const TTransferProgress& progress, bool uploaded) {
  if (!ErrIsTerminal_ || Quiet_) return;
  const double seconds = std::chrono::duration<double>(progress.Elapsed()).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.1f s", seconds);
  AppendMessage(std::string(uploaded ? "Sent " : "Received ") +
                TTransferProgress::FormatBytes(static_cast<double>(progress.Bytes())) + " in " +
                time + " (" + progress.RateText() + ")");
}

std::string TConsoleSink::ProgressText(const TTransferProgress& progress) {
  std::string text = progress.AmountText() + ", ";
  // The check uses the time since the last byte, not the average rate, which stays above zero long
  // after the data stops.
  const bool stalled = progress.SinceLastByte() >= std::chrono::seconds(StalledAfterSeconds);
  text += stalled ? std::string("stalled") : progress.RateText();
  text += ", " + Clock(progress.Elapsed()) + " elapsed";
  const double rate = progress.Rate();
  // Time left needs a known total, a rate to divide by and no more bytes than announced; 1024
  // bytes left at 1024 a second give "0:01 left".
  if (!stalled && progress.Total() >= 0 && rate > 0 && progress.Bytes() <= progress.Total()) {
    const auto left = std::chrono::duration<double>(
        static_cast<double>(progress.Total() - progress.Bytes()) / rate);
    text += ", " + Clock(std::chrono::duration_cast<std::chrono::steady_clock::duration>(left)) +
            " left";
  }
  return text;
}

std::string TConsoleSink::EscapeControls(const std::string& line) {
  // A line that is not UTF-8 is taken as 8-bit text, whose bytes 0x80 to 0x9F a terminal
  // may read as C1 controls; in UTF-8 only the characters U+0080 to U+009F are such.
  const bool utf8 = IsValidUtf8(line);
  std::string shown;
  shown.reserve(line.size());
  auto escape = [&shown](std::string_view bytes) {
    for (const char c : bytes) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      shown += escaped;
    }
  };
  std::string_view rest = line;
  while (!rest.empty()) {
    const auto byte = static_cast<unsigned char>(rest[0]);
    std::size_t length = 1;
    // A tab is let through; a newline inside the line is not, and becomes \x0A.
    bool control = (byte < 0x20 && byte != '\t') || byte == 0x7F;
    if (byte >= 0x80 && utf8) {
      char32_t codePoint = 0;
      // The length can't be 0 here because the whole line was found valid; a 0 would keep the loop
      // from advancing. U+009B is escaped byte by byte, as \xC2\x9B.
      length = Utf8SequenceLength(rest, codePoint);
      control = codePoint >= 0x80 && codePoint <= 0x9F;
    } else if (byte >= 0x80) {
      control = byte <= 0x9F;
    }
    if (control) {
      escape(rest.substr(0, length));
    } else {
      shown += rest.substr(0, length);
    }
    rest.remove_prefix(length);
  }
  return shown;
}

void TConsoleSink::EraseProgress() {
  // ProgressShown_ is set only on a terminal, so this check also keeps the erase sequence out of
  // files and pipes.
  if (!ProgressShown_) return;
  Err_ << EraseLine;
  Err_.flush();
  ProgressShown_ = false;
}
