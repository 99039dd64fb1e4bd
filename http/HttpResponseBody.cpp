// THttpCli: the end of the response header and the delivery of the body.

#include <algorithm>

#include "http/HttpProt.h"
#include "http/HttpText.h"
#include "http/UrlSplit.h"

void THttpCli::EndOfHeader() {
  const TStillOurs Ours = StillOurs();
  if (RelocationPending_) {
    FireHeaderEnd();
    if (!Ours()) return;
    // The relocation answer's own body is of no interest.
    ReceiveLength_ = 0;
    HeaderLineCount_ = 0;
    BodyChunkCount_ = 0;
    ResponseOver_ = true;
    FollowOnClose_ = true;
    CloseAndEnd();
    return;
  }

  if (StatusCode_ >= 100 && StatusCode_ < 200) {
    // An interim answer: the real one follows on the same connection, under the same
    // OnHeaderBegin. Only the final answer's lines are kept.
    ResponseHeaders_.Clear();
    StatusCode_ = 0;
    ContentLength_ = -1;
    ContentLengthSeen_ = false;
    Chunked_ = false;
    ContentType_.clear();
    return;
  }

  // HEAD, 204 and 304 answers have no body, whatever their header says.
  const bool NoBody = RequestKind_ == rqHead || StatusCode_ == 204 || StatusCode_ == 304;
  if (Chunked_ && !NoBody) {
    // The chunks frame the body; a Content-Length beside them means nothing.
    ContentLength_ = -1;
    Framing_ = TBodyFraming::Chunked;
    Chunks_.Reset();
  } else if (ContentLength_ >= 0) {
    Framing_ = TBodyFraming::Length;
  } else {
    Framing_ = TBodyFraming::UntilClose;
  }

  if (ContentLength_ == 0 || NoBody) {
    FireHeaderEnd();
    if (!Ours()) return;
    // The response is complete; anything more on this connection is not part of it, and
    // an upload still going out is of no use any more.
    ResponseOver_ = true;
    UploadActive_ = false;
    ReceiveLength_ = 0;
    PostNotify(HttpMsgSetIdle, RequestSerial_);
    return;
  }

  CorrectDocumentName();
  if (!EnterState(hsReceivingBody)) return;
  const TStillOurs InBody = StillOurs();
  LineHandler_ = &THttpCli::DeliverBodyData;
  FireHeaderEnd();
  if (!InBody()) return;
  if (ReceiveLength_ > 0) {
    DeliverReceiveBuffer();
    if (!InBody()) return;
  }
  if (StatusCode_ >= 400 && !ResponseOver_) {
    // An error answer's body is cut to what came with its header.
    ResponseOver_ = true;
    CloseAndEnd();
  }
}

void THttpCli::CorrectDocumentName() {
  // A server that answers "setup.exe" or "download" with an HTML page: store it as .htm.
  std::string Ext;
  const std::size_t Dot = LastPos(".", DocumentName_);
  if (Dot != std::string::npos) {
    Ext = httptext::LowerCase(std::string_view(DocumentName_).substr(Dot));
    if (Ext.find_first_of("\\:") != std::string::npos) Ext.clear();
  }
  if ((Ext == ".exe" || Ext.empty()) && ContentType_ == "text/html")
    ReplaceExt(DocumentName_, "htm");
}

void THttpCli::DeliverReceiveBuffer() {
  std::string Block(ReceiveBuffer_.data(), static_cast<std::size_t>(ReceiveLength_));
  ReceiveLength_ = 0;
  DeliverBodyBytes(std::move(Block));
}

void THttpCli::DeliverBodyBytes(std::string Block) {
  const TStillOurs Ours = StillOurs();
  auto Deliver = [&](std::string Bytes) {
    if (Bytes.empty()) return true;
    CurrentLine_ = std::move(Bytes);
    DeliverBodyData();
    return Ours() && State_ == hsReceivingBody && !ResponseOver_;
  };
  switch (Framing_) {
    case TBodyFraming::UntilClose: Deliver(std::move(Block)); return;
    case TBodyFraming::Length: {
      // Bytes beyond the stated length belong to no response: they are dropped.
      const std::int64_t Left = ContentLength_ - BytesReceived_;
      if (static_cast<std::int64_t>(Block.size()) > Left)
        Block.resize(static_cast<std::size_t>(std::max<std::int64_t>(Left, 0)));
      if (!Deliver(std::move(Block))) return;
      if (BytesReceived_ >= ContentLength_) CompleteResponse();
      return;
    }
    case TBodyFraming::Chunked: {
      std::string Payload;
      std::size_t Used = 0;
      const auto Result = Chunks_.Feed(Block.data(), Block.size(), Payload, Used);
      if (!Deliver(std::move(Payload))) return;
      if (Result == TChunkedDecoder::TResult::Error)
        throw EHttpException(Chunks_.Error(), httpInvalidFraming);
      if (Result == TChunkedDecoder::TResult::Done) CompleteResponse();
      return;
    }
  }
}

void THttpCli::CompleteResponse() {
  // Whatever else the server sends on this connection is no part of the answer; closing
  // ends the request through the usual close handling (OnDocEnd, then idle).
  ResponseOver_ = true;
  UploadActive_ = false;
  ReceiveLength_ = 0;
  CloseAndEnd();
}

void THttpCli::DeliverBodyData() {
  if (BodyChunkCount_ == 0) {
    const TSameRequest Same = SameRequest();
    FireDocBegin();
    if (!Same() || State_ != hsReceivingBody) return;
  }
  ++BodyChunkCount_;
  const auto Len = static_cast<std::int32_t>(CurrentLine_.size());
  BytesReceived_ += Len;
  if (ResponseStream_ != nullptr) {
    try {
      ResponseStream_->WriteBuffer(CurrentLine_.data(), Len);
    } catch (const std::exception& E) {
      throw EHttpException(E.what(), httpLocalStreamFailed);
    }
  }
  FireDocData(CurrentLine_.data(), Len);
}
