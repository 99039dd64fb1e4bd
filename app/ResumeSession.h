#pragma once
// One download that goes on from what an earlier attempt kept as FILE.part, as the command
// line's -c and the window's "Resume an interrupted download" both run it: the request asks for
// the rest (Range, and If-Range with the kept validator), the answer is judged when its body
// begins (the judgement is logged), and the caller learns what to keep afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ResumeJudge.h"

class THttpCli;
class TTransferSink;

class TResumeSession {
 public:
  // Looks at partFile; with a part to go on from, the client's next request asks for the rest
  // and the client is to write to Target() instead of `inner`. Without one nothing changes.
  TResumeSession(THttpCli& client, TTransferSink& sink, platform::TStream& inner,
                 std::string partFile);
  // Gives the client back the request lines it had (the range and If-Range are for one request).
  ~TResumeSession();
  TResumeSession(const TResumeSession&) = delete;
  TResumeSession& operator=(const TResumeSession&) = delete;

  // A part is there to go on from.
  bool Active() const { return Have_ > 0; }
  // The part's size, and the validator sent with it (empty: Range alone).
  std::int64_t Have() const { return Have_; }
  const std::string& Sent() const { return Sent_; }
  const std::string& PartFile() const { return PartFile_; }
  // What the client writes to while Active().
  platform::TStream& Target() { return *Target_; }

  // The verdict, judged now when no body byte came. Throws platform::EStreamError when the
  // part cannot be read.
  const TResumeVerdict& Finish() { return Target_->Finish(); }
  // The validator to keep with a part that grew from this answer: the answer's own, else, for
  // a part that went on, the one it was resumed with.
  std::string ValidatorToKeep() const;
  // The failure line of a Refused answer: why, and that the part is as it was.
  std::string KeptAsItWas() const;

 private:
  THttpCli& Client_;
  std::string PartFile_;
  std::int64_t Have_ = 0;
  std::string Sent_;
  std::vector<std::string> ExtraHeaders_;
  std::optional<TResumeTarget> Target_;
};
