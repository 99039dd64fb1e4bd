#pragma once
// A download resumed from what an earlier attempt kept as FILE.part (the command line's -c, the
// window's resume option). The validator that attempt saw (a strong ETag, else Last-Modified) is
// kept beside it in FILE.part.validator and sent back as If-Range, so that a document that
// changed meanwhile comes whole (200) instead of as a piece of something else.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Stream.h"
#include "platform/StringList.h"

// How the answer to a resumed request is taken.
enum class TResumeAnswer {
  Append,     // 206 from the part's end: the part, then the body
  StartOver,  // 200: the whole document, the part is of no use
  Whole,      // 416 for a range past the end of a document as long as the part: it is whole
  Refused,    // 206 for another range, or of another document: the part is kept as it was
  Other,      // any other answer: judged as without resuming; the part is kept as it was
};

struct TResumeVerdict {
  TResumeAnswer Answer = TResumeAnswer::Other;
  std::string Why;  // the log's words for StartOver, Whole and Refused
};

// The If-Range value an answer allows: its ETag unless weak, else its Last-Modified, else
// empty.
std::string ResumeValidator(const platform::TStringList& headers);

// The answer to "Range: bytes=<have>-" (with If-Range: sent when not empty).
TResumeVerdict JudgeResume(std::int32_t status, const platform::TStringList& headers,
                           std::int64_t have, const std::string& sent);

// The validator kept beside a part (FILE.part.validator).
std::string ValidatorName(const std::string& part);
// The part's size when it is a regular file, else 0.
std::int64_t PartSize(const std::string& part);
std::string ReadValidator(const std::string& part);
// Keeps the validator of a part just kept (none: any older one goes, as it is stale).
void KeepValidator(const std::string& part, const std::string& validator);
void RemoveValidator(const std::string& part);

// The stream a resumed download writes to. On the first byte of the body (or at Finish when
// none came) it asks for the verdict: Append and Whole write the part's bytes first, Append
// and StartOver write the body as it comes, the others drop it (the part stays as it was).
class TResumeTarget : public platform::TStream {
 public:
  TResumeTarget(platform::TStream& inner, std::string partFile,
                std::function<TResumeVerdict()> judge);

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
  void Flush() override { Inner_.Flush(); }

  // Asks for the verdict if no byte came. Throws EStreamError when the part cannot be read.
  const TResumeVerdict& Finish();
  bool Judged() const { return Judged_; }
  // The verdict once Judged().
  const TResumeVerdict& Verdict() const { return Verdict_; }

 private:
  void Judge();
  void CopyPart();

  platform::TStream& Inner_;
  std::string PartFile_;
  std::function<TResumeVerdict()> JudgeFn_;
  TResumeVerdict Verdict_;
  bool Judged_ = false;
  std::int64_t Position_ = 0;
};
