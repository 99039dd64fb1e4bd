// THttpCli: the end of the response header and the delivery of the body.

#include "http/HttpProt.h"
#include "http/HttpText.h"
#include "http/UrlSplit.h"

void THttpCli::EndOfHeader() {
  const auto Life = LifeToken();
  const std::uint32_t Serial = RequestSerial_;

  if (RelocationPending_) {
    FireHeaderEnd();
    if (Interrupted(this, Life, Serial, hsAwaitingHeader)) return;
    // The relocation answer's own body is of no interest.
    ReceiveLength_ = 0;
    HeaderLineCount_ = 0;
    BodyChunkCount_ = 0;
    ResponseOver_ = true;
    FollowOnClose_ = true;
    CloseAndEnd();
    return;
  }

  if (ContentLength_ == 0) {
    FireHeaderEnd();
    if (Interrupted(this, Life, Serial, hsAwaitingHeader)) return;
    // The response is complete; anything more on this connection is not part of it.
    ResponseOver_ = true;
    ReceiveLength_ = 0;
    PostNotify(HttpMsgSetIdle, Serial);
    return;
  }

  CorrectDocumentName();
  SetState(hsReceivingBody);
  if (Interrupted(this, Life, Serial, hsReceivingBody)) return;
  LineHandler_ = &THttpCli::DeliverBodyData;
  FireHeaderEnd();
  if (Interrupted(this, Life, Serial, hsReceivingBody)) return;
  if (ReceiveLength_ > 0) {
    DeliverReceiveBuffer();
    if (Interrupted(this, Life, Serial, hsReceivingBody)) return;
  }
  if (StatusCode_ >= 400) {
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
  CurrentLine_.assign(ReceiveBuffer_.data(), static_cast<std::size_t>(ReceiveLength_));
  ReceiveLength_ = 0;
  (this->*LineHandler_)();
}

void THttpCli::DeliverBodyData() {
  const auto Life = LifeToken();
  const std::uint32_t Serial = RequestSerial_;
  if (BodyChunkCount_ == 0) {
    FireDocBegin();
    if (Interrupted(this, Life, Serial, hsReceivingBody)) return;
  }
  ++BodyChunkCount_;
  const auto Len = static_cast<std::int32_t>(CurrentLine_.size());
  BytesReceived_ += Len;
  if (ResponseStream_ != nullptr) ResponseStream_->WriteBuffer(CurrentLine_.data(), Len);
  FireDocData(CurrentLine_.data(), Len);
}
