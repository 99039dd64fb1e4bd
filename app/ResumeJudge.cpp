/*
 * Decides from status and headers whether a resumed download continues its kept part, and carries
 * that decision out on the output stream. JudgeResume turns the answer into a verdict;
 * TResumeTarget asks for it once, at the first body byte or in Finish, and copies the part ahead
 * of the body where the verdict calls for it. The validator functions pick, store and reload the
 * value that ties a part to one state of the document. The headers must therefore be complete
 * before the first Write.
 */
#include "app/ResumeJudge.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of the last header field of that name (lower case), or empty.
std::string Field(const platform::TStringList& headers, const std::string& name) {
  std::string value;
  // Starts at 1, so entry 0 is never taken for a field. A later field of the same name replaces an
  // earlier one, even with an empty value.
  for (int i = 1; i < headers.Count(); ++i) {
    const std::string& line = headers[i];
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && Lower(Trim(line.substr(0, colon))) == name)
      value = Trim(line.substr(colon + 1));
  }
  return value;
}

// A decimal number of up to 18 digits, else -1.
std::int64_t Number(const std::string& text) {
  // 18 digits always fit in 64 bits, so stoll cannot throw; the digit check also turns away signs
  // and spaces.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stoll(text);
}

// "bytes FIRST-LAST/LENGTH" or "bytes */LENGTH": FIRST (-1 for "*") and LENGTH (-1 for "*").
// False when the value is neither.
bool ParseRange(const std::string& value, std::int64_t& first, std::int64_t& length) {
  const std::string unit = "bytes ";
  if (Lower(value.substr(0, unit.size())) != unit) return false;
  const std::string rest = Trim(value.substr(unit.size()));
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  const std::string range = rest.substr(0, slash);
  const std::string total = rest.substr(slash + 1);
  length = total == "*" ? -1 : Number(total);
  // Number gives -1 for bad text, the same value that stands for "*", so the two are told apart
  // here.
  if (total != "*" && length < 0) return false;
  if (range == "*") {
    first = -1;
    return true;
  }
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  first = Number(range.substr(0, dash));
  const std::int64_t last = Number(range.substr(dash + 1));
  // With "bytes 500-999/1000" first is 500 and last 999, which is below 1000, so it holds; "bytes
  // 500-1000/1000" fails because last is a position counted from 0.
  return first >= 0 && last >= first && (length < 0 || last < length);
}

}  // namespace

// The length check keeps a lone quote from passing as both opening and closing one. A weak ETag
// starts with W, so it falls through to Last-Modified.
std::string ResumeValidator(const platform::TStringList& headers) {
  const std::string etag = Field(headers, "etag");
  // A weak ETag may not stand in If-Range.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') return etag;
  return Field(headers, "last-modified");
}

TResumeVerdict JudgeResume(std::int32_t status, const platform::TStringList& headers,
                           std::int64_t have, const std::string& sent) {
  const std::string haveText = std::to_string(have);
  const std::string contentRange = Field(headers, "content-range");
  std::int64_t first = -1;
  std::int64_t length = -1;
  const bool parsed = ParseRange(contentRange, first, length);
  if (status == 206) {
    if (!parsed || first != have)
      return {TResumeAnswer::Refused,
              "the server sent Content-Range '" + contentRange + "', not from byte " + haveText};
    // A server that ignores If-Range gives itself away by a different ETag.
    const std::string etag = Field(headers, "etag");
    // A leading quote marks sent as an ETag. When a Last-Modified date was sent, or the answer has
    // no ETag, there is nothing to compare and the matching range decides.
    if (!sent.empty() && sent.front() == '"' && !etag.empty() && etag != sent)
      return {TResumeAnswer::Refused,
              "the document changed (ETag " + etag + ", the part is of " + sent + ")"};
    return {TResumeAnswer::Append, "resuming at byte " + haveText};
  }
  if (status == 200)
    return {TResumeAnswer::StartOver,
            sent.empty() ? "the server sent the whole document (200), starting over"
                         : "the document changed (200 for If-Range), starting over"};
  // Any other success is a document of its own.
  if (status >= 200 && status <= 299)
    return {TResumeAnswer::StartOver,
            "the server answered " + std::to_string(status) + " without a range, starting over"};
  if (status == 416 && parsed && first < 0 && length == have)
    return {TResumeAnswer::Whole, "the part is already whole (416 for byte " + haveText + ")"};
  return {};
}

std::string ValidatorName(const std::string& part) {
  return part + ".validator";
}

// A missing, empty or unreadable part gives 0 alike, without throwing, so callers need only one
// test for having nothing to resume.
std::int64_t PartSize(const std::string& part) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(part, error)) return 0;
  const auto size = std::filesystem::file_size(part, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

std::string ReadValidator(const std::string& part) {
  std::ifstream in(ValidatorName(part));
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  // Only what fits in a header line is sent back.
  if (line.find_first_of("\r\n") != std::string::npos || line.size() > 1024) return std::string();
  return Trim(line);
}

void KeepValidator(const std::string& part, const std::string& validator) {
  if (validator.empty()) {
    RemoveValidator(part);
    return;
  }
  std::ofstream out(ValidatorName(part), std::ios::trunc);
  out << validator << '\n';
}

void RemoveValidator(const std::string& part) {
  std::error_code error;
  std::filesystem::remove(ValidatorName(part), error);
}

TResumeTarget::TResumeTarget(platform::TStream& inner, std::string partFile,
                             std::function<TResumeVerdict()> judge)
    : Inner_(inner), PartFile_(std::move(partFile)), JudgeFn_(std::move(judge)) {}

std::int64_t TResumeTarget::Read(void*, std::int64_t) {
  throw platform::EStreamError("Cannot read file " + PartFile_);
}

std::int64_t TResumeTarget::Write(const void* buffer, std::int64_t count) {
  if (!Judged_) Judge();
  // Counts body bytes only, dropped ones included; the part's bytes that CopyPart writes are not
  // in it.
  Position_ += count;
  switch (Verdict_.Answer) {
    case TResumeAnswer::Append:
    case TResumeAnswer::StartOver: return Inner_.Write(buffer, count);
    // The full count is reported so that the sender does not take the dropped bytes for a short
    // write.
    default: return count;  // dropped: not part of the document
  }
}

// Never moves the inner stream: an offset of 0, or Beginning with the current position, is
// answered with Position_, and any other seek throws.
std::int64_t TResumeTarget::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  if ((origin == platform::TSeekOrigin::Beginning && offset == Position_) || offset == 0)
    return Position_;
  throw platform::EStreamError("Cannot seek in file " + PartFile_);
}

// An answer without a body never reaches Write, so for a 416 with no content this is where the
// part gets copied.
const TResumeVerdict& TResumeTarget::Finish() {
  if (!Judged_) Judge();
  return Verdict_;
}

void TResumeTarget::Judge() {
  // Set before the work, so that an exception below cannot lead to the part being copied a second
  // time.
  Judged_ = true;
  Verdict_ = JudgeFn_();
  if (Verdict_.Answer == TResumeAnswer::Append || Verdict_.Answer == TResumeAnswer::Whole)
    CopyPart();
}

void TResumeTarget::CopyPart() {
  std::ifstream in(PartFile_, std::ios::binary);
  if (!in) throw platform::EStreamError("Cannot open file " + PartFile_);
  std::vector<char> block(1 << 16);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last short read sets the fail state yet still delivers bytes, so gcount decides: a part
    // of 100000 bytes goes out as 65536 and then 34464.
    const std::streamsize got = in.gcount();
    if (got > 0 && Inner_.Write(block.data(), got) != got)
      throw platform::EStreamError("Cannot write the part of " + PartFile_);
  }
  // The loop ends on end of file and on a read error alike; only bad() tells them apart.
  if (in.bad()) throw platform::EStreamError("Cannot read file " + PartFile_);
}
