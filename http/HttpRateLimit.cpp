// THttpCli: the rate limit. Ahead of its schedule the client stops reading (the socket stops
// watching the connection) or stops feeding the upload, and a timer goes on once the schedule
// has caught up: nothing spins and nothing sleeps.

#include "http/HttpProt.h"

bool THttpCli::HoldReceiveForRate() {
  if (Settings_.RateLimit == 0) return false;
  if (ConnSocket_->ReceivingPaused()) return true;
  const std::uint32_t Wait =
      ReceivePace_.WaitMs(ConnSocket_->ReadCount(), http::TRatePace::Clock::now());
  // Without a timer on this thread nothing would end the pause: the body goes on unpaced.
  if (Wait == 0 || !ReceivePaceTimer_.Start(Wait)) return false;
  ConnSocket_->PauseReceiving();
  ++Request_.RatePauses;
  return true;
}

void THttpCli::ReceivePaceOver() {
  ReceivePaceTimer_.Stop();
  if (!ConnSocket_->ReceivingPaused()) return;
  if (State_ == hsReceivingBody && !Connection_.ResponseOver) {
    const std::uint32_t Wait =
        ReceivePace_.WaitMs(ConnSocket_->ReadCount(), http::TRatePace::Clock::now());
    if (Wait != 0 && ReceivePaceTimer_.Start(Wait)) return;
  }
  ConnSocket_->ResumeReceiving();
}

bool THttpCli::HoldUploadForRate() {
  // The turn after the last chunk only reads the stream's end (and raises OnSendEnd): it goes
  // at once, as without a limit, so that the answer cannot overtake it.
  if (Settings_.RateLimit == 0 || Request_.UploadRemaining == 0) return false;
  if (Connection_.UploadPaced) return true;
  const std::uint32_t Wait = SendPace_.WaitMs(Request_.BytesSent, http::TRatePace::Clock::now());
  if (Wait == 0 || !SendPaceTimer_.Start(Wait)) return false;
  Connection_.UploadPaced = true;
  ++Request_.RatePauses;
  return true;
}

bool THttpCli::UploadAheadOfRate() {
  return Settings_.RateLimit != 0 &&
         SendPace_.WaitMs(Request_.BytesSent, http::TRatePace::Clock::now()) != 0;
}

void THttpCli::SendPaceOver() {
  SendPaceTimer_.Stop();
  if (!Connection_.UploadPaced) return;
  Connection_.UploadPaced = false;
  if (UploadMayGoOn()) ContinueUpload();
}

bool THttpCli::RatePaused() const {
  return (ConnSocket_ && ConnSocket_->ReceivingPaused()) || Connection_.UploadPaced;
}
