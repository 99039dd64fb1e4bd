// The send queue: Send copies the bytes into blocks and pushes as much as the library
// takes; the rest goes out on the library's next write notification.

#include <algorithm>

#include "net/WSocket.h"

namespace ws = platform::winsock;

std::int32_t TCustomWSocket::Send(const void* Data, std::int32_t Len) {
  if (State_ != wsConnected) {
    ws::WSASetLastError(platform::WSAENOTCONN);
    ReportSocketError("Send");
    return -1;
  }
  QueueDrained_ = false;
  std::int32_t result = 0;
  if (Len > 0) {
    result = Len;
    QueueData(Data, Len);
  }
  if (SendBatchDepth_ > 0) {
    BatchQueued_ = true;
    return result;
  }
  PushQueue();
  return result;
}

std::int32_t TCustomWSocket::SendInPlace(const void* Data, std::int32_t Len) {
  if (SendBatchDepth_ == 0 || Len <= 0 || State_ != wsConnected) return Send(Data, Len);
  QueueDrained_ = false;
  const char* p = static_cast<const char*>(Data);
  // Pieces that follow each other in the caller's memory make one block, and one piece of a
  // gathering send.
  if (SendQueue_.empty() || !SendQueue_.back().ExtendLent(p, Len))
    SendQueue_.push_back(TBuffer::Lent(p, Len));
  HasLent_ = true;
  BatchQueued_ = true;
  return Len;
}

void TCustomWSocket::KeepLentBytes() {
  if (!HasLent_) return;
  HasLent_ = false;
  ++QueueRebuilds_;
  std::deque<TBuffer> queue;
  queue.swap(SendQueue_);
  for (TBuffer& block : queue) {
    if (!block.IsLent()) {
      SendQueue_.push_back(std::move(block));
      continue;
    }
    std::int32_t count = 0;
    const char* data = block.Pending(count);
    QueueData(data, count);
  }
}

void TCustomWSocket::PushQueue() {
  const platform::TStillOurs alive(LifeToken());
  TryToSend();
  if (!alive()) return;
  // Everything went out at once: OnDataSent follows from the message loop, after Send has
  // returned. Not once the socket is gone (a reset while sending closed it).
  if (QueueDrained_ && SocketHandle_ != platform::INVALID_SOCKET) PostWriteNotification();
}

bool TCustomWSocket::LeaveSendBatch() {
  if (SendBatchDepth_ == 0 || --SendBatchDepth_ > 0 || !BatchQueued_) return false;
  BatchQueued_ = false;
  // A handler inside the batch may have closed the socket; its Send calls reported that.
  return State_ == wsConnected;
}

void TCustomWSocket::EndSendBatch() {
  if (LeaveSendBatch()) {
    const platform::TStillOurs alive(LifeToken());
    QueueDrained_ = false;
    PushQueue();
    if (!alive()) return;
  }
  if (SendBatchDepth_ == 0) KeepLentBytes();
}

void TCustomWSocket::DropSendBatch() {
  const bool queued = LeaveSendBatch();
  if (SendBatchDepth_ == 0) KeepLentBytes();
  if (queued && SocketHandle_ != platform::INVALID_SOCKET) PostWriteNotification();
}

void TCustomWSocket::PostWriteNotification() {
  platform::PostMessage(SocketWindow_, net::SocketMsgSelect, SocketHandle_,
                        platform::MakeSelectReply(platform::FD_WRITE, 0));
}

std::int32_t TCustomWSocket::SendText(const std::string& Str) {
  if (Str.empty()) return 0;
  return Send(Str.data(), static_cast<std::int32_t>(Str.size()));
}

void TCustomWSocket::QueueData(const void* Data, std::int32_t Count) {
  if (Count < 1) return;
  const char* p = static_cast<const char*>(Data);
  if (SendQueue_.empty()) AddSendBlock();
  for (;;) {
    std::int32_t n = SendQueue_.back().Append(p, Count);
    if (n >= Count) return;
    p += n;
    Count -= n;
    AddSendBlock();
  }
}

void TCustomWSocket::AddSendBlock() {
  SendQueue_.push_back(BlockPool_.Take());
}

void TCustomWSocket::RetireFirstSendBlock() {
  // Only emptied blocks come here, and an emptied block starts over. The pool keeps enough
  // for a whole gathering send; more would only hold memory. A lent block only goes.
  if (!SendQueue_.front().IsLent()) BlockPool_.Give(std::move(SendQueue_.front()));
  SendQueue_.pop_front();
}

void TCustomWSocket::ConsumeFront(std::int32_t Count) {
  while (Count > 0) {
    std::int32_t pending = 0;
    SendQueue_.front().Pending(pending);
    if (pending > 0) Count -= SendQueue_.front().Consume(std::min(Count, pending));
    if (Count == 0 || SendQueue_.size() <= 1) return;
    RetireFirstSendBlock();
  }
}

void TCustomWSocket::TryToSend() {
  if (SocketHandle_ == platform::INVALID_SOCKET || SendQueue_.empty()) return;
  // A Send from an OnSendData handler only queues: this loop sends it, in order.
  if (Sending_) return;
  const platform::TStillOurs ours(LifeToken(), SocketHandle_);
  const platform::TScopedRollback sending(LifeToken(), Sending_, true);

  platform::WSABUF pieces[kMaxGatherBlocks];
  std::int32_t offeredPerBlock[kMaxGatherBlocks];
  const std::int32_t maxBlocks = GatherSends_ ? kMaxGatherBlocks : 1;
  for (;;) {
    std::int32_t count = 0;
    SendQueue_.front().Pending(count);
    if (count == 0) {
      if (SendQueue_.size() <= 1) {
        QueueDrained_ = true;
        return;
      }
      RetireFirstSendBlock();
      continue;
    }
    // The pending bytes of the first block, or when gathering of the first blocks in queue
    // order, go out in one call; blocks that lie one after the other in memory go as one
    // piece.
    std::int32_t used = 0;
    std::int32_t pieceCount = 0;
    std::int64_t offered = 0;
    for (const TBuffer& block : SendQueue_) {
      if (used == maxBlocks) break;
      std::int32_t pending = 0;
      const char* data = block.Pending(pending);
      if (pending == 0) break;
      offeredPerBlock[used++] = pending;
      offered += pending;
      platform::WSABUF* last = pieceCount > 0 ? &pieces[pieceCount - 1] : nullptr;
      if (last != nullptr && last->buf + last->len == data)
        last->len += static_cast<std::uint32_t>(pending);
      else
        pieces[pieceCount++] = {static_cast<std::uint32_t>(pending), data};
    }
    const std::uint32_t rebuilds = QueueRebuilds_;
    const std::int32_t n = RawSendBlocks(pieces, pieceCount);
    // OnSendData may have closed, aborted (emptying the queue) or destroyed the socket.
    if (!ours()) return;
    if (rebuilds != QueueRebuilds_) {
      // It had lent bytes copied (KeepLentBytes): the same bytes in the same order, in other
      // blocks, so the count sent comes off the front.
      if (SendQueue_.empty()) return;
      if (n > 0) ConsumeFront(n);
      used = 0;
    } else if (SendQueue_.size() < static_cast<std::size_t>(used)) {
      return;
    }
    if (n == 0) return;
    if (n < 0) {
      const int error = ws::WSAGetLastError();
      switch (error) {
        case platform::WSAEINVAL:
        case platform::WSAENOTSOCK:
        case platform::WSAECONNABORTED:
        case platform::WSAECONNRESET:
        case platform::WSAENOTCONN:
          // Set first, so that the close reports nothing and the one report carries error.
          CloseReported_ = true;
          Close();
          if (!ours.Alive()) return;
          FireSessionClosed(static_cast<std::uint16_t>(error));
          return;
        case platform::WSAEWOULDBLOCK: return;
        default: ReportSocketError("TryToSend failed"); return;
      }
    }
    // Only the bytes offered leave each block: OnSendData may have queued more behind them.
    std::int32_t left = n;
    for (std::int32_t i = 0; i < used && left > 0; ++i) {
      const std::int32_t take = std::min(left, offeredPerBlock[i]);
      SendQueue_[static_cast<std::size_t>(i)].Consume(take);
      left -= take;
    }
    // Emptied blocks go at once, as if each had been sent on its own; the last one stays.
    for (;;) {
      std::int32_t rest = 0;
      SendQueue_.front().Pending(rest);
      if (rest > 0 || SendQueue_.size() <= 1) break;
      RetireFirstSendBlock();
    }
    // A short send: the library takes no more until its next write notification.
    if (n < offered) return;
  }
}

std::int32_t TCustomWSocket::RawSendBlocks(const platform::WSABUF* Buffers, std::int32_t Count) {
  const std::int32_t n = ws::WSASend(SocketHandle_, Buffers, Count, SendFlagsValue_);
  if (n > 0) FireSendData(n);
  return n;
}

void TCustomWSocket::DiscardSendQueue() {
  SendQueue_.clear();
  HasLent_ = false;
  BlockPool_.Clear();
}

TSocketSendFlags TCustomWSocket::SendFlags() {
  switch (SendFlagsValue_) {
    case 0: return wsSendNormal;
    case 1: return wsSendUrgent;
    default: ReportError("Invalid internal SendFlags"); return wsSendNormal;
  }
}

void TCustomWSocket::SetSendFlags(TSocketSendFlags Value) {
  switch (Value) {
    case wsSendNormal: SendFlagsValue_ = 0; break;
    case wsSendUrgent: SendFlagsValue_ = 1; break;
    default: ReportError("Invalid SendFlags"); break;
  }
}
