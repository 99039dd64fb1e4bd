// THttpCli: the end of the response header and the delivery of the body.

#include <algorithm>
#include <string_view>

#include "http/HttpProt.h"
#include "http/HttpText.h"
#include "http/UrlSplit.h"

void THttpCli::EndOfHeader() {
  http::THttpResponseState& R = Response_;
  if (R.RelocationPending) {
    if (!FireHeaderEnd()) return;
    // The relocation answer's own body is of no interest.
    Connection_.ReceiveLength = 0;
    R.HeaderLines = 0;
    R.BodyBlocks = 0;
    Connection_.ResponseOver = true;
    FollowOnClose_ = true;
    CloseAndEnd();
    return;
  }

  if (R.StatusCode >= 100 && R.StatusCode < 200) {
    // An interim answer: the real one follows on the same connection, under the same
    // OnHeaderBegin, so the header's progress carries over. Only the final answer's lines
    // are kept.
    http::THttpResponseState Final;
    Final.InHeader = R.InHeader;
    Final.HeaderLines = R.HeaderLines;
    Final.HeaderBytes = R.HeaderBytes;
    R = std::move(Final);
    return;
  }

  // HEAD, 204 and 304 answers have no body, whatever their header says.
  const bool NoBody = RequestKind_ == rqHead || R.StatusCode == 204 || R.StatusCode == 304;
  if (R.Chunked && !NoBody) {
    // The chunks frame the body; a Content-Length beside them means nothing.
    R.ContentLength = -1;
    R.Framing = http::THttpBodyFraming::Chunked;
    R.Chunks.Reset();
  } else if (R.ContentLength >= 0) {
    R.Framing = http::THttpBodyFraming::Length;
  } else {
    R.Framing = http::THttpBodyFraming::UntilClose;
  }

  if (R.ContentLength == 0 || NoBody) {
    if (!FireHeaderEnd()) return;
    // The response is complete; anything more on this connection is not part of it, and
    // an upload still going out is of no use any more.
    Connection_.ResponseOver = true;
    Request_.UploadActive = false;
    Connection_.ReceiveLength = 0;
    PostNotify(HttpMsgSetIdle, RequestSerial_);
    return;
  }

  CorrectDocumentName();
  if (!EnterState(hsReceivingBody)) return;
  const TStillOurs InBody = StillOurs();
  LineHandler_ = &THttpCli::DeliverBodyData;
  if (!FireHeaderEnd()) return;
  if (Connection_.ReceiveLength > 0) {
    DeliverReceiveBuffer();
    if (!InBody()) return;
  }
  if (Response_.StatusCode >= 400 && !Connection_.ResponseOver) {
    // An error answer's body is cut to what came with its header.
    Connection_.ResponseOver = true;
    CloseAndEnd();
  }
}

void THttpCli::CorrectDocumentName() {
  // A server that answers "setup.exe" or "download" with an HTML page: store it as .htm.
  std::string& Name = Request_.DocumentName;
  std::string Ext;
  const std::size_t Dot = LastPos(".", Name);
  if (Dot != std::string::npos) {
    Ext = http::text::LowerCase(std::string_view(Name).substr(Dot));
    if (Ext.find_first_of("\\:") != std::string::npos) Ext.clear();
  }
  if ((Ext == ".exe" || Ext.empty()) && Response_.ContentType == "text/html")
    ReplaceExt(Name, "htm");
}

void THttpCli::DeliverReceiveBuffer() {
  const std::string_view Block(ReceiveBuffer_.data(),
                               static_cast<std::size_t>(Connection_.ReceiveLength));
  Connection_.ReceiveLength = 0;
  DeliverBodyBytes(Block);
}

void THttpCli::DeliverBodyBytes(std::string_view Block) {
  http::THttpResponseState& R = Response_;
  switch (R.Framing) {
    case http::THttpBodyFraming::UntilClose: DeliverPayload(Block); return;
    case http::THttpBodyFraming::Length: {
      // Bytes beyond the stated length belong to no response: they are dropped.
      const std::int64_t Left = R.ContentLength - Request_.BytesReceived;
      if (static_cast<std::int64_t>(Block.size()) > Left)
        Block = Block.substr(0, static_cast<std::size_t>(std::max<std::int64_t>(Left, 0)));
      if (!DeliverPayload(Block)) return;
      if (Request_.BytesReceived >= R.ContentLength) CompleteResponse();
      return;
    }
    case http::THttpBodyFraming::Chunked: {
      std::string Payload;
      std::size_t Used = 0;
      const auto Result = R.Chunks.Feed(Block.data(), Block.size(), Payload, Used);
      if (!DeliverPayload(Payload)) return;
      if (Result == http::TChunkedDecoder::TResult::Error)
        throw EHttpException(R.Chunks.Error(), httpInvalidFraming);
      if (Result == http::TChunkedDecoder::TResult::Done) CompleteResponse();
      return;
    }
  }
}

bool THttpCli::DeliverPayload(std::string_view Bytes) {
  if (Bytes.empty()) return true;
  const TStillOurs Ours = StillOurs();
  // Bytes is not looked at again once a handler has run.
  if (Settings_.StreamRuns && Bytes.size() > static_cast<std::size_t>(kBodyBlockSize)) {
    DeliverBodyRun(Bytes);
  } else {
    DeliverBodyBlock(Bytes);
  }
  return Ours() && State_ == hsReceivingBody && !Connection_.ResponseOver;
}

void THttpCli::CompleteResponse() {
  // Whatever else the server sends on this connection is no part of the answer; closing
  // ends the request through the usual close handling (OnDocEnd, then idle).
  Connection_.ResponseOver = true;
  Request_.UploadActive = false;
  Connection_.ReceiveLength = 0;
  CloseAndEnd();
}

void THttpCli::DeliverBodyData() {
  DeliverBodyBlock(CurrentLine_);
}

void THttpCli::DeliverBodyBlock(std::string_view Block) {
  if (Response_.BodyBlocks == 0 && !FireDocBegin()) return;
  ++Response_.BodyBlocks;
  const auto Len = static_cast<std::int32_t>(Block.size());
  Request_.BytesReceived += Len;
  WriteResponseStream(Block);
  FireDocData(Block.data(), Len);
}

void THttpCli::DeliverBodyRun(std::string_view Run) {
  if (Response_.BodyBlocks == 0 && !FireDocBegin()) return;
  WriteResponseStream(Run);
  Connection_.Run = Run;
  Connection_.RunAt = 0;
  DeliverRunBlocks();
}

bool THttpCli::DeliverRunBlocks() {
  const TStillOurs Ours = StillOurs();
  // Read afresh after every handler: one that read on from inside has given the rest.
  while (Connection_.RunAt < Connection_.Run.size()) {
    const std::string_view Block = Connection_.Run.substr(Connection_.RunAt, kBodyBlockSize);
    Connection_.RunAt += Block.size();
    ++Response_.BodyBlocks;
    Request_.BytesReceived += static_cast<std::int64_t>(Block.size());
    FireDocData(Block.data(), static_cast<std::int32_t>(Block.size()));
    if (!Ours()) return false;
    if (State_ != hsReceivingBody || Connection_.ResponseOver) {
      // The rest is of no use, and its memory goes with the delivery under way.
      Connection_.Run = {};
      Connection_.RunAt = 0;
      return false;
    }
  }
  Connection_.Run = {};
  Connection_.RunAt = 0;
  return true;
}

void THttpCli::WriteResponseStream(std::string_view Bytes) {
  if (Settings_.ResponseStream == nullptr) return;
  try {
    Settings_.ResponseStream->WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  } catch (const std::exception& E) {
    throw EHttpException(E.what(), httpLocalStreamFailed);
  }
}
