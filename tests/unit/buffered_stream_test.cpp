// The buffered stream: the bytes and positions are those of the stream under it, that stream
// sees large blocks only, and a block it refuses fails the write or the flush that sent it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/BufferedStream.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"

using platform::EStreamError;
using platform::TBufferedStream;
using platform::TMemoryStream;
using platform::TSeekOrigin;
using platform::TStream;

namespace {

std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 31 + i / 251 + seed * 7) & 0xFF);
  return bytes;
}

// A memory stream that records the size of every read and write it is asked for, and that
// refuses writes past a limit as a full device would (taking what still fits).
class TRecordingStream : public TMemoryStream {
 public:
  std::vector<std::int64_t> Reads, Writes;
  std::vector<const char*> Sources;  // where each write's bytes were
  std::int64_t WriteLimit = INT64_MAX;

  std::int64_t Read(void* buffer, std::int64_t count) override {
    Reads.push_back(count);
    return TMemoryStream::Read(buffer, count);
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    Writes.push_back(count);
    Sources.push_back(static_cast<const char*>(buffer));
    const std::int64_t room = std::max<std::int64_t>(WriteLimit - Position(), 0);
    return TMemoryStream::Write(buffer, std::min(count, room));
  }
  std::string Contents() const { return std::string(Data(), static_cast<std::size_t>(Bytes())); }
  std::int64_t Bytes() const { return const_cast<TRecordingStream*>(this)->Size(); }
};

TEST(BufferedStream, WritesReachTheInnerStreamInWholeBlocks) {
  struct Case {
    std::int64_t Block;
    std::size_t Chunk;
    std::size_t Total;
  };
  const Case cases[] = {
      {64, 7, 1000},                 // many chunks to a block, a block boundary inside a chunk
      {64, 64, 640},                 // chunks the size of a block
      {64, 200, 1000},               // chunks larger than a block go straight through
      {128 * 1024, 8191, 1 << 20},   // a download's reads
      {128 * 1024, 8191, 8191 * 3},  // less than one block: all of it at the flush
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("block " + std::to_string(c.Block) + ", chunk " + std::to_string(c.Chunk));
    TRecordingStream inner;
    const std::string data = Pattern(c.Total);
    {
      TBufferedStream stream(inner, c.Block);
      for (std::size_t at = 0; at < data.size(); at += c.Chunk) {
        const std::size_t n = std::min(c.Chunk, data.size() - at);
        ASSERT_EQ(stream.Write(data.data() + at, static_cast<std::int64_t>(n)),
                  static_cast<std::int64_t>(n));
        EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(at + n));
      }
      stream.Flush();
      EXPECT_EQ(inner.Contents(), data);
    }
    // Every write but the flush's last one is at least a block.
    for (std::size_t i = 0; i + 1 < inner.Writes.size(); ++i)
      EXPECT_GE(inner.Writes[i], c.Block) << "write " << i;
  }
}

TEST(BufferedStream, RunsOfABlockOrMoreGoOnFromTheCallersMemory) {
  constexpr std::int64_t kBlock = 32 * 1024;
  struct Case {
    const char* Name;
    std::vector<std::int64_t> Runs;
    std::int64_t Copied;               // bytes that reached the inner stream through the block
    std::vector<std::int64_t> Writes;  // what the inner stream sees
  };
  const Case cases[] = {
      {"whole runs of two blocks", {65536, 65536, 65536}, 0, {65536, 65536, 65536}},
      {"a first run short of two blocks, then whole ones",
       {65286, 65536, 65536},
       0,
       {65286, 65536, 65536}},
      {"runs between one and two blocks", {40000, 40000, 50000}, 0, {40000, 40000, 50000}},
      {"a run of eight blocks and some", {262144 - 300}, 0, {262144 - 300}},
      {"held bytes are topped up once, then runs go straight",
       {8191, 65536, 65536},
       kBlock,
       {kBlock, 65536 - (kBlock - 8191), 65536}},
      {"small runs are gathered",
       {1000, 1000, 1000, 70000},
       kBlock,
       {kBlock, 70000 - (kBlock - 3000)}},
      {"a short run between large ones is held",
       {65536, 20000, 65536},
       kBlock,
       {65536, kBlock, 65536 - (kBlock - 20000)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::int64_t total = 0;
    for (const std::int64_t run : c.Runs) total += run;
    const std::string data = Pattern(static_cast<std::size_t>(total));
    TRecordingStream inner;
    {
      TBufferedStream stream(inner, kBlock);
      std::int64_t at = 0;
      for (const std::int64_t run : c.Runs) {
        ASSERT_EQ(stream.Write(data.data() + at, run), run);
        at += run;
      }
      stream.Flush();
    }
    EXPECT_TRUE(inner.Contents() == data);
    EXPECT_EQ(inner.Writes, c.Writes);
    std::int64_t copied = 0;
    for (std::size_t i = 0; i < inner.Writes.size(); ++i) {
      const char* from = inner.Sources[i];
      const bool callers = from >= data.data() && from < data.data() + data.size();
      if (!callers) copied += inner.Writes[i];
    }
    EXPECT_EQ(copied, c.Copied);
  }
}

TEST(BufferedStream, UploadReadsTakeWholeBlocksAhead) {
  TRecordingStream inner;
  const std::string data = Pattern(300000);
  inner.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  inner.SetPosition(0);
  inner.Reads.clear();
  TBufferedStream stream(inner, 64 * 1024);
  EXPECT_EQ(stream.Size(), 300000);
  std::string got;
  char chunk[8193];
  for (std::int64_t n; (n = stream.Read(chunk, sizeof chunk)) > 0;) {
    got.append(chunk, static_cast<std::size_t>(n));
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(got.size()));
  }
  EXPECT_EQ(got, data);
  // 300000 bytes in 64 KiB blocks: five reads that bring data, and the end found.
  EXPECT_LE(inner.Reads.size(), 7u);
  for (std::int64_t n : inner.Reads) EXPECT_EQ(n, 64 * 1024);
  // Starting again from a position, as a second connection of the same upload does.
  stream.SetPosition(12345);
  ASSERT_EQ(stream.Read(chunk, sizeof chunk), std::int64_t{sizeof chunk});
  EXPECT_EQ(std::string(chunk, sizeof chunk), data.substr(12345, sizeof chunk));
}

// Every step runs on the buffered stream and on a plain memory stream: the bytes read, the
// positions, the sizes and the final contents must agree.
TEST(BufferedStream, MixedReadsWritesAndSeeksAgreeWithAnUnbufferedStream) {
  for (const std::int64_t block : {std::int64_t{1}, std::int64_t{16}, std::int64_t{100}}) {
    SCOPED_TRACE("block " + std::to_string(block));
    TMemoryStream inner, model;
    TBufferedStream stream(inner, block);
    std::uint32_t x = 2024;
    auto next = [&x](std::uint32_t range) {
      x = x * 1103515245u + 12345u;
      return (x >> 8) % range;
    };
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      switch (next(6)) {
        case 0:
        case 1: {
          const std::string bytes = Pattern(next(150) + 1, static_cast<unsigned>(step));
          const auto n = static_cast<std::int64_t>(bytes.size());
          ASSERT_EQ(stream.Write(bytes.data(), n), model.Write(bytes.data(), n));
          break;
        }
        case 2:
        case 3: {
          const std::int64_t n = next(150) + 1;
          std::string a(static_cast<std::size_t>(n), '\0'), b = a;
          const std::int64_t got = stream.Read(a.data(), n);
          ASSERT_EQ(got, model.Read(b.data(), n));
          ASSERT_EQ(a.substr(0, static_cast<std::size_t>(got)),
                    b.substr(0, static_cast<std::size_t>(got)));
          break;
        }
        case 4: {
          const auto origin = static_cast<TSeekOrigin>(next(3));
          const std::int64_t size = model.Size(), position = model.Position();
          // Anywhere from the start to a little past the end.
          const std::int64_t target = next(static_cast<std::uint32_t>(size + 40));
          const std::int64_t offset = origin == TSeekOrigin::Beginning ? target
                                      : origin == TSeekOrigin::Current ? target - position
                                                                       : target - size;
          ASSERT_EQ(stream.Seek(offset, origin), model.Seek(offset, origin));
          break;
        }
        default: ASSERT_EQ(stream.Size(), model.Size()); break;
      }
      ASSERT_EQ(stream.Position(), model.Position());
    }
    stream.Flush();
    ASSERT_EQ(inner.Size(), model.Size());
    EXPECT_EQ(std::string(inner.Data(), static_cast<std::size_t>(inner.Size())),
              std::string(model.Data(), static_cast<std::size_t>(model.Size())));
    EXPECT_THROW(stream.Seek(-1, TSeekOrigin::Beginning), EStreamError);
    EXPECT_EQ(stream.Position(), model.Position());
  }
}

TEST(BufferedStream, ARefusedBlockFailsTheWriteOrTheFlushAndEveryOneAfter) {
  // The block that fails is one a write fills (large transfer), or the last one (a flush).
  for (const std::size_t total : {std::size_t{1000}, std::size_t{40}}) {
    SCOPED_TRACE("total " + std::to_string(total));
    TRecordingStream inner;
    inner.WriteLimit = 30;
    TBufferedStream stream(inner, 64);
    const std::string data = Pattern(total);
    bool failed = false;
    for (std::size_t at = 0; at < data.size() && !failed; at += 10)
      failed = stream.Write(data.data() + at, 10) != 10;
    EXPECT_EQ(failed, total > 64);
    EXPECT_THROW(stream.Flush(), EStreamError);
    EXPECT_EQ(stream.Write("more", 4), 0);
    EXPECT_THROW(stream.Flush(), EStreamError);
    // What the inner stream took is in place; nothing after the failure is tried again.
    EXPECT_EQ(inner.Contents(), data.substr(0, 30));
    EXPECT_EQ(inner.Writes.size(), 1u);
  }
}

TEST(BufferedStream, AFullDeviceFailsTheFlush) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  platform::TFileStream device("/dev/full", platform::TFileMode::OpenReadWrite);
  TBufferedStream stream(device);
  // Held, so this write cannot know yet.
  EXPECT_EQ(stream.Write("abc", 3), 3);
  EXPECT_THROW(stream.Flush(), EStreamError);
  // A write of a block or more goes to the device at once and says so.
  TBufferedStream direct(device, 4);
  EXPECT_LT(direct.Write("abcdefgh", 8), 8);
  EXPECT_THROW(direct.Flush(), EStreamError);
}

TEST(BufferedStream, TheDestructorWritesWhatIsHeld) {
  TMemoryStream inner;
  {
    TBufferedStream stream(inner);
    stream.WriteBuffer("kept", 4);
    EXPECT_EQ(inner.Size(), 0);
  }
  EXPECT_EQ(std::string(inner.Data(), 4), "kept");
}

TEST(BufferedStream, StartsAtTheInnerStreamsPosition) {
  TMemoryStream inner;
  inner.WriteBuffer("0123456789", 10);
  inner.SetPosition(4);
  TBufferedStream stream(inner, 3);
  EXPECT_EQ(stream.Position(), 4);
  char got[4] = {};
  ASSERT_EQ(stream.Read(got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "4567");
  stream.WriteBuffer("xy", 2);
  stream.Flush();
  EXPECT_EQ(std::string(inner.Data(), 10), "01234567xy");
  EXPECT_EQ(stream.Size(), 10);
}

}  // namespace
