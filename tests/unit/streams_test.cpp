/*
 * Checks the file stream, the memory stream and the string list on real files and on bytes in
 * memory. Tests that need paths build them inside the fixture's temporary directory, which is made
 * before each test and removed after it. File contents are set up and checked with plain standard
 * streams, so a fault in the tested writer cannot be hidden by a matching one in the tested
 * reader. The last test joins two of the classes by filling a list from a stream.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "platform/StringList.h"

using platform::EStreamError;
using platform::TFileMode;
using platform::TFileStream;
using platform::TMemoryStream;
using platform::TSeekOrigin;
using platform::TStringList;

namespace {

namespace fs = std::filesystem;

class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the six X's, so the string must be mutable and Dir can be
    // set only afterwards.
    std::string pattern = (fs::temp_directory_path() / "streams-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string PathOf(const std::string& name) const { return (Dir / name).string(); }

  // Reads unformatted bytes, so whitespace and zeros survive. A file that cannot be opened also
  // gives an empty string.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void Put(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller opens it.
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path Dir;
};

// A pattern that shows misplaced or repeated bytes.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The product alone repeats every 256 bytes; the quotient shifts each block of 251 so that
  // neighbours differ. Byte 0 is 0, while byte 256 is (7936 + 1) & 0xFF = 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return bytes;
}

// The message is the exact text with the file name, optionally followed by ". " and a reason.
void ExpectFailureText(const std::string& message, const std::string& text) {
  // A message shorter than the text fails here too, since substr just returns less. The assertion
  // leaves only this helper, not the calling test.
  ASSERT_EQ(message.substr(0, text.size()), text) << message;
  if (message.size() > text.size()) {
    EXPECT_EQ(message.substr(text.size(), 2), ". ") << message;
  }
}

TEST_F(StreamsTest, OpeningFailuresNameTheFile) {
  const std::string missingDir = PathOf("no/such/file.bin");
  const std::string missingFile = PathOf("absent.bin");
  const std::string directory = Dir.string();
  struct Case {
    std::string Name;
    TFileMode Mode;
    std::string Text;
  } cases[] = {
      {missingDir, TFileMode::Create, "Cannot create file " + missingDir},
      {directory, TFileMode::Create, "Cannot create file " + directory},
      {missingFile, TFileMode::OpenRead, "Cannot open file " + missingFile},
      {missingFile, TFileMode::OpenReadWrite, "Cannot open file " + missingFile},
      {directory, TFileMode::OpenRead, "Cannot open file " + directory},
  };
  // The system call itself lets a directory be opened for reading, so the last case passes only if
  // the stream refuses directories on its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      TFileStream stream(c.Name, c.Mode);
      ADD_FAILURE() << "opened";
    } catch (const EStreamError& e) {
      ExpectFailureText(e.what(), c.Text);
    }
  }
  EXPECT_FALSE(fs::exists(missingFile)) << "opening must not create the file";
}

TEST_F(StreamsTest, FileRoundTripInOddChunks) {
  const std::string path = PathOf("data.bin");
  // In steps of 8193 this makes twelve full writes and a last one of 1687 bytes. Reading back in
  // 4096s puts the chunk borders elsewhere.
  const std::string data = Pattern(100'003);
  {
    TFileStream out(path, TFileMode::Create);
    for (std::size_t at = 0; at < data.size(); at += 8193) {
      const auto n = static_cast<std::int64_t>(std::min<std::size_t>(8193, data.size() - at));
      ASSERT_EQ(out.Write(data.data() + at, n), n);
    }
    EXPECT_EQ(out.Size(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(out.Position(), static_cast<std::int64_t>(data.size()))
        << "Size() moved the position";
  }
  EXPECT_EQ(Contents(path), data);

  TFileStream in(path, TFileMode::OpenRead);
  std::string back;
  char chunk[4096];
  for (std::int64_t got; (got = in.Read(chunk, sizeof chunk)) > 0;) back.append(chunk, got);
  EXPECT_EQ(back, data);
  EXPECT_EQ(in.Read(chunk, sizeof chunk), 0) << "a read at the end gives 0";
}

TEST_F(StreamsTest, CreateTruncatesAndOpenKeeps) {
  const std::string path = PathOf("f.txt");
  Put(path, "old contents that are long");
  { TFileStream stream(path, TFileMode::Create); }
  EXPECT_EQ(Contents(path), "");

  Put(path, "abcdef");
  {
    // The inner scope closes the stream before the file is compared: two bytes change at offset 2
    // and the other four must stay.
    TFileStream stream(path, TFileMode::OpenReadWrite);
    EXPECT_EQ(stream.Size(), 6);
    stream.SetPosition(2);
    ASSERT_EQ(stream.Write("XY", 2), 2);
  }
  EXPECT_EQ(Contents(path), "abXYef");
}

TEST_F(StreamsTest, FileSeekFromEveryOrigin) {
  const std::string path = PathOf("seek.bin");
  TFileStream stream(path, TFileMode::Create);
  ASSERT_EQ(stream.Write("0123456789", 10), 10);
  // Positions run 3, then 3 + 2 = 5, then 10 - 4 = 6, where the digit equals its own offset.
  EXPECT_EQ(stream.Seek(3, TSeekOrigin::Beginning), 3);
  EXPECT_EQ(stream.Seek(2, TSeekOrigin::Current), 5);
  EXPECT_EQ(stream.Seek(-4, TSeekOrigin::End), 6);
  char c = 0;
  ASSERT_EQ(stream.Read(&c, 1), 1);
  EXPECT_EQ(c, '6');

  // Past the end: the gap reads as zeros.
  EXPECT_EQ(stream.Seek(4, TSeekOrigin::End), 14);
  ASSERT_EQ(stream.Write("!", 1), 1);
  // The file is read while the stream is still open, so written bytes may not linger in a buffer
  // of the stream. The length 15 is given because the literal contains zeros.
  EXPECT_EQ(Contents(path), std::string("0123456789\0\0\0\0!", 15));

  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::Beginning), EStreamError);
  EXPECT_EQ(stream.Position(), 15) << "a refused seek leaves the position";
}

TEST_F(StreamsTest, FailedWritesGiveShortCounts) {
  const std::string path = PathOf("ro.txt");
  Put(path, "x");
  TFileStream readOnly(path, TFileMode::OpenRead);
  EXPECT_EQ(readOnly.Write("abc", 3), 0);
  EXPECT_THROW(readOnly.WriteBuffer("abc", 3), EStreamError);

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // This device fails every write for lack of space, so the loss must show in the returned count.
  TFileStream full("/dev/full", TFileMode::OpenReadWrite);
  const std::string data = Pattern(8192);
  EXPECT_LT(full.Write(data.data(), 8192), 8192) << "a full device must not look like success";
}

TEST_F(StreamsTest, ReadBufferFailsAtTheEnd) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(0);
  char buffer[4];
  stream.ReadBuffer(buffer, 2);
  // One byte is left and two are wanted: Read would give a short count, ReadBuffer must throw.
  EXPECT_THROW(stream.ReadBuffer(buffer, 2), EStreamError);
}

// The descriptor the process holds on path, or -1.
int DescriptorOf(const std::string& path) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // Each entry links to the open file. A failed lookup gives an empty path, which matches
    // nothing, instead of throwing. The path must be spelled as the kernel reports it, without
    // symbolic links.
    if (fs::read_symlink(entry.path(), error) == path) return std::stoi(entry.path().filename());
  }
  return -1;
}

TEST_F(StreamsTest, DescriptorIsCloseOnExecAndReleased) {
  const std::string path = PathOf("fd.bin");
  // Create comes first because the other two modes need the file to exist.
  for (const TFileMode mode : {TFileMode::Create, TFileMode::OpenRead, TFileMode::OpenReadWrite}) {
    {
      TFileStream stream(path, mode);
      const int fd = DescriptorOf(path);
      ASSERT_GE(fd, 0);
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads must block normally";
    }
    EXPECT_EQ(DescriptorOf(path), -1) << "descriptor leaked";
  }
}

TEST_F(StreamsTest, FifoWithoutWriterDoesNotHang) {
  const std::string path = PathOf("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A blocking open of a FIFO for reading waits for a writer, so this would hang unless the open
  // is non-blocking. With no writer, the read then reports the end.
  TFileStream stream(path, TFileMode::OpenRead);
  char c;
  EXPECT_EQ(stream.Read(&c, 1), 0);
}

TEST(MemoryStream, GrowsThroughManySmallWrites) {
  TMemoryStream stream;
  const std::string data = Pattern(7 * 50'000);
  for (std::size_t at = 0; at < data.size(); at += 7)
    ASSERT_EQ(stream.Write(data.data() + at, 7), 7);
  ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(std::string(stream.Data(), data.size()), data);

  stream.SetPosition(data.size() - 5);
  char tail[16];
  EXPECT_EQ(stream.Read(tail, sizeof tail), 5) << "a read is cut at the end";
  EXPECT_EQ(std::string(tail, 5), data.substr(data.size() - 5));
  EXPECT_EQ(stream.Read(tail, sizeof tail), 0);
}

TEST(MemoryStream, SeekPastEndWriteOverwriteAndResize) {
  TMemoryStream stream;
  ASSERT_EQ(stream.Write("hello", 5), 5);
  // Seeking to 5 + 3 = 8 leaves the size at 5; only the write at 8 extends it to 9 and zeroes the
  // gap.
  EXPECT_EQ(stream.Seek(3, TSeekOrigin::End), 8);
  char c = 0;
  EXPECT_EQ(stream.Read(&c, 1), 0) << "nothing to read past the end";
  ASSERT_EQ(stream.Write("!", 1), 1);
  EXPECT_EQ(std::string(stream.Data(), 9), std::string("hello\0\0\0!", 9));

  stream.SetPosition(1);
  ASSERT_EQ(stream.Write("EL", 2), 2);
  EXPECT_EQ(stream.Size(), 9) << "an overwrite does not grow the stream";
  EXPECT_EQ(std::string(stream.Data(), 5), "hELlo");

  EXPECT_EQ(stream.Seek(-2, TSeekOrigin::Current), 1);
  // From position 1 this would land on -1, so it must throw and leave the position alone.
  EXPECT_THROW(stream.Seek(-2, TSeekOrigin::Current), EStreamError);
  EXPECT_EQ(stream.Position(), 1);

  stream.SetPosition(9);
  stream.SetSize(4);
  EXPECT_EQ(stream.Position(), 4) << "position follows a shrink";
  // Offset 4 held the 'o' before the shrink; growing again must show a zero there, not the old
  // byte.
  stream.SetSize(6);
  EXPECT_EQ(std::string(stream.Data(), 6), std::string("hELl\0\0", 6));

  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Write(nullptr, 0), 0);
}

std::vector<std::string> Lines(const TStringList& list) {
  return {list.begin(), list.end()};
}

TEST(StringList, SetTextSplitsAtEveryLineBreak) {
  using V = std::vector<std::string>;
  struct Case {
    std::string Text;
    V Lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r", {"a"}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two breaks
      {"a\r\r\nb", {"a", "", "b"}},
      {" x \t\r\n", {" x \t"}},
      {std::string("n\0ul\nz", 6), {std::string("n\0ul", 4), "z"}},
  };
  // One list serves all cases, so each SetText must also discard the previous lines. A break ends
  // a line rather than starting one: "a\n" gives one line, "\n" one empty line.
  TStringList list;
  for (const auto& c : cases) {
    list.SetText(c.Text);
    EXPECT_EQ(Lines(list), c.Lines) << "text \"" << c.Text << "\"";
  }
}

TEST(StringList, TextEndsEveryLineAndRoundTrips) {
  TStringList list;
  EXPECT_EQ(list.Text(), "");
  EXPECT_EQ(list.Add("one"), 0);
  EXPECT_EQ(list.Add(""), 1);
  EXPECT_EQ(list.Add("three"), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Text(), "one\n\nthree\n");

  TStringList copy;
  copy.SetText(list.Text());
  EXPECT_EQ(Lines(copy), Lines(list));
  EXPECT_EQ(copy.Strings(2), "three");
  EXPECT_THROW(copy.Strings(3), std::out_of_range);
  EXPECT_THROW(copy.Strings(-1), std::out_of_range);

  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
}

TEST(StringList, LoadFromStreamReadsFromThePositionToTheEnd) {
  TMemoryStream stream;
  const std::string text = "skip\nHTTP reply\r\n" + std::string(20'000, 'x') + "\rlast";
  stream.WriteBuffer(text.data(), text.size());
  // Skips the five bytes "skip\n". The long line has to survive however the stream is read in
  // pieces, and "last" counts without a closing break.
  stream.SetPosition(5);

  TStringList list;
  list.Add("stale");
  list.LoadFromStream(stream);
  EXPECT_EQ(Lines(list),
            (std::vector<std::string>{"HTTP reply", std::string(20'000, 'x'), "last"}));
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(text.size()));

  list.LoadFromStream(stream);
  EXPECT_EQ(list.Count(), 0) << "at the end of the stream the list is empty";
}

}  // namespace
