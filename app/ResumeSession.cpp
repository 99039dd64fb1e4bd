/*
 * Prepares an HTTP client to resume a kept part and undoes those settings when the session ends.
 * The constructor sets the range and If-Range before the request is sent, and the target it
 * creates judges the answer once the response arrives. Without a part of at least one byte, the
 * client is left untouched.
 */
#include "app/ResumeSession.h"

#include "app/TransferSink.h"
#include "http/HttpProt.h"

TResumeSession::TResumeSession(THttpCli& client, TTransferSink& sink, platform::TStream& inner,
                               std::string partFile)
    : Client_(client), PartFile_(std::move(partFile)), Have_(PartSize(PartFile_)) {
  if (Have_ <= 0) return;
  Sent_ = ReadValidator(PartFile_);
  ExtraHeaders_ = client.ExtraHeaders();
  client.SetContentRangeBegin(std::to_string(Have_));
  client.SetContentRangeEnd(std::string());
  if (!Sent_.empty()) {
    // Works on a copy, since ExtraHeaders_ must keep the original list for the destructor to put
    // back.
    std::vector<std::string> headers = ExtraHeaders_;
    headers.push_back("If-Range: " + Sent_);
    client.SetExtraHeaders(headers);
  }
  // The callback holds this and sink by reference, so both must stay in place until the verdict
  // has been given.
  Target_.emplace(inner, PartFile_, [this, &sink] {
    TResumeVerdict verdict =
        JudgeResume(Client_.StatusCode(), Client_.ResponseHeaders(), Have_, Sent_);
    if (!verdict.Why.empty()) sink.AppendLog(verdict.Why);
    return verdict;
  });
}

TResumeSession::~TResumeSession() {
  if (!Active()) return;
  // A request that never went out leaves its range behind, and a 206 leaves the answer's.
  Client_.SetContentRangeBegin(std::string());
  Client_.SetContentRangeEnd(std::string());
  Client_.SetExtraHeaders(ExtraHeaders_);
}

std::string TResumeSession::ValidatorToKeep() const {
  std::string validator = ResumeValidator(Client_.ResponseHeaders());
  const bool wentOn =
      Target_ && Target_->Judged() && Target_->Verdict().Answer == TResumeAnswer::Append;
  // A 206 may name no validator; the lengthened part still belongs to the document Sent_
  // identifies. After StartOver the old value would be stale, so it stays empty.
  if (validator.empty() && wentOn) validator = Sent_;
  return validator;
}

std::string TResumeSession::KeptAsItWas() const {
  return (Target_ ? Target_->Verdict().Why : std::string()) + "; '" + PartFile_ +
         "' kept as it was";
}
