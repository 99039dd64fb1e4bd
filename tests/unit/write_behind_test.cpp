// A stream written by a thread of its own: the bytes reach the stream under it in order and in
// whole blocks, the caller never waits for it, a refused write fails the stream for good with
// the reason the stream under it keeps, and Flush and destruction wait for what is left.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/OutputFile.h"
#include "platform/WriteBehind.h"

using platform::EStreamError;
using platform::TStream;
using platform::TWriteBehind;

namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return bytes;
}

// What the writer's thread writes to: it records each write, refuses bytes past a limit as a
// full device would (taking what still fits), and holds writes back while its gate is shut.
class TGatedStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    std::unique_lock lock(Lock);
    ++Waiting;
    Changed.notify_all();
    Changed.wait(lock, [this] { return Open; });
    --Waiting;
    Writes.push_back(count);
    const auto room = std::max<std::int64_t>(Limit - static_cast<std::int64_t>(Bytes.size()), 0);
    const std::int64_t taken = std::min(count, room);
    Bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(taken));
    return taken;
  }

  void SetOpen(bool open) {
    const std::lock_guard lock(Lock);
    Open = open;
    Changed.notify_all();
  }
  // Until the writer's thread is inside Write, held at the gate.
  void AwaitWriter() {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [this] { return Waiting > 0; });
  }
  std::string Contents() {
    const std::lock_guard lock(Lock);
    return Bytes;
  }

  std::mutex Lock;
  std::condition_variable Changed;
  bool Open = true;
  int Waiting = 0;
  std::int64_t Limit = INT64_MAX;
  std::string Bytes;
  std::vector<std::int64_t> Writes;
};

void WriteInChunks(TWriteBehind& stream, const std::string& data, std::size_t chunk) {
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const auto n = static_cast<std::int64_t>(std::min(chunk, data.size() - at));
    ASSERT_EQ(stream.Write(data.data() + at, n), n);
  }
}

TEST(WriteBehind, BytesArriveInOrderInWholeBlocks) {
  struct Case {
    std::int64_t Block;
    std::size_t Chunk;
    std::size_t Total;
  };
  const Case cases[] = {
      {64, 7, 1000},               // a block boundary inside a chunk
      {64, 64, 640},               // chunks the size of a block
      {64, 200, 1000},             // a chunk spans several blocks
      {32 * 1024, 8192, 1 << 22},  // a download's blocks
      {32 * 1024, 8191, 5000},     // less than one block: all of it at the flush
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.Block) + ", chunk " + std::to_string(c.Chunk));
    TGatedStream inner;
    const std::string data = Pattern(c.Total);
    TWriteBehind stream(inner, c.Block);
    WriteInChunks(stream, data, c.Chunk);
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(data.size()));
    stream.Flush();
    EXPECT_EQ(stream.Backlog(), 0);
    EXPECT_EQ(inner.Contents(), data);
    for (std::size_t i = 0; i + 1 < inner.Writes.size(); ++i)
      EXPECT_EQ(inner.Writes[i], c.Block) << "write " << i;
  }
}

// The caller goes on while the device holds its writer back; what waits is counted, and a
// flush waits for it.
TEST(WriteBehind, TheCallerDoesNotWaitForTheDeviceButFlushDoes) {
  TGatedStream inner;
  inner.SetOpen(false);
  const std::string data = Pattern(10 * 64 + 5);
  TWriteBehind stream(inner, 64);
  WriteInChunks(stream, data, 10);
  inner.AwaitWriter();
  EXPECT_EQ(stream.Backlog(), static_cast<std::int64_t>(data.size()));
  EXPECT_TRUE(inner.Contents().empty());

  std::thread opener([&] {
    inner.AwaitWriter();
    inner.SetOpen(true);
  });
  stream.Flush();
  opener.join();
  EXPECT_EQ(inner.Contents(), data) << "Flush returned before the data was written";
  EXPECT_EQ(stream.Backlog(), 0);
}

// Destroyed with data still waiting (the caller gave up mid-transfer): it is written, and the
// thread ends with the object.
TEST(WriteBehind, DestructionWritesWhatWaitsAndJoins) {
  TGatedStream inner;
  inner.SetOpen(false);
  const std::string data = Pattern(1000);
  std::thread opener;
  {
    TWriteBehind stream(inner, 64);
    WriteInChunks(stream, data, 100);
    opener = std::thread([&] {
      inner.AwaitWriter();
      inner.SetOpen(true);
    });
  }
  opener.join();
  EXPECT_EQ(inner.Contents(), data);
}

// A refused write ends the writing: the bytes before it stay, nothing after it is tried, and
// every later Write and Flush fails.
TEST(WriteBehind, ARefusedWriteFailsTheStreamForGood) {
  TGatedStream inner;
  inner.Limit = 100;
  inner.SetOpen(false);  // all of it is taken before the failure
  TWriteBehind stream(inner, 64);
  const std::string data = Pattern(64 * 6);
  WriteInChunks(stream, data, 64);
  inner.SetOpen(true);
  EXPECT_THROW(stream.Flush(), EStreamError);
  EXPECT_TRUE(stream.Failed());
  EXPECT_EQ(inner.Contents(), data.substr(0, 100));
  EXPECT_EQ(inner.Writes.size(), 2u) << "blocks after the refused one were tried";
  EXPECT_EQ(stream.Write(data.data(), 10), 0);
  EXPECT_THROW(stream.Flush(), EStreamError);
  EXPECT_EQ(stream.Backlog(), 0);
}

// The file keeps the system's reason for the failure, as when it is written directly.
TEST(WriteBehind, AFullDeviceKeepsTheSystemsReason) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  platform::TOutputFile file("/dev/full");
  {
    TWriteBehind stream(file);
    // The failure reaches the caller by a later Write or by the Flush, whichever comes first.
    const std::string data = Pattern(8192);
    for (int i = 0; i < 100 && stream.Write(data.data(), 8192) == 8192; ++i) {
    }
    EXPECT_THROW(stream.Flush(), EStreamError);
  }
  EXPECT_EQ(file.WriteError(), "No space left on device");
  EXPECT_EQ(file.BytesWritten(), 0);
}

// The notice that lets a held transfer go on: it comes once the backlog is down to the level
// asked for (or the writing failed), on the writer's thread, once.
TEST(WriteBehind, NoticeComesOnceTheBacklogIsDown) {
  TGatedStream inner;
  inner.SetOpen(false);
  TWriteBehind stream(inner, 64);
  EXPECT_FALSE(stream.NotifyWhenBelow(0, [] {})) << "nothing waits: no notice to wait for";

  const std::string data = Pattern(64 * 8);
  WriteInChunks(stream, data, 64);
  std::mutex lock;
  std::condition_variable changed;
  int notices = 0;
  std::int64_t backlogAtNotice = -1;
  const std::thread::id caller = std::this_thread::get_id();
  bool onWriterThread = false;
  ASSERT_TRUE(stream.NotifyWhenBelow(64 * 2, [&] {
    const std::lock_guard guard(lock);
    ++notices;
    backlogAtNotice = static_cast<std::int64_t>(inner.Bytes.size());
    onWriterThread = std::this_thread::get_id() != caller;
    changed.notify_all();
  }));
  inner.SetOpen(true);
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return notices > 0; });
  }
  stream.Flush();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(backlogAtNotice, 64 * 6) << "the notice came at the wrong level";
  EXPECT_TRUE(onWriterThread);
}

TEST(WriteBehind, NoticeComesWhenWritingFailsAndNotWhenDisarmed) {
  for (const bool disarm : {false, true}) {
    SCOPED_TRACE(disarm ? "disarmed" : "armed");
    TGatedStream inner;
    inner.SetOpen(false);
    inner.Limit = 10;
    std::atomic<int> notices{0};
    {
      TWriteBehind stream(inner, 64);
      const std::string data = Pattern(64 * 4);
      WriteInChunks(stream, data, 64);
      ASSERT_TRUE(stream.NotifyWhenBelow(0, [&] { ++notices; }));
      if (disarm) stream.Disarm();
      inner.SetOpen(true);
      EXPECT_THROW(stream.Flush(), EStreamError);
    }
    EXPECT_EQ(notices.load(), disarm ? 0 : 1);
  }
}

}  // namespace
