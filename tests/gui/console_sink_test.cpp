// The command line's reporting: the progress line on a terminal and the masking of credentials.

#include <sstream>

#include "QtTestMain.h"
#include "app/ConsoleSink.h"
#include "app/TransferActions.h"
#include "app/TransferProgress.h"

namespace {

using namespace std::chrono_literals;

class ConsoleSinkTest : public ::testing::Test {
 protected:
  std::ostringstream Out;
  std::ostringstream Err;
  std::chrono::steady_clock::time_point Now{};
  TTransferProgress Progress{[this] { return Now; }};
};

TEST_F(ConsoleSinkTest, ProgressIsDrawnInPlaceAndErasedBeforeEveryLine) {
  TConsoleSink sink(Out, Err, true, "file");
  Progress.Start();
  Progress.SetTotal(2048);
  Progress.Add(1024);
  Now += 1s;
  sink.ShowProgress(Progress);
  sink.ShowProgress(Progress);  // too soon: not drawn again
  sink.AppendLog("RequestDone Error = 0");
  Now += 1s;
  sink.ShowProgress(Progress);
  sink.EndProgress(Progress);
  sink.AppendDocument("Content type is ");
  EXPECT_EQ(Err.str(),
            "\r\x1b[K1.0 KiB of 2.0 KiB (50%), 1.0 KiB/s\r\x1b[KRequestDone Error = 0\n"
            "\r\x1b[K1.0 KiB of 2.0 KiB (50%), 512 B/s\r\x1b[K");
  EXPECT_EQ(Out.str(), "Content type is \n");
}

TEST_F(ConsoleSinkTest, NoProgressWhenStandardErrorIsNotATerminal) {
  TConsoleSink sink(Out, Err, false, "file");
  Progress.Start();
  Progress.Add(10);
  sink.ShowProgress(Progress);
  sink.EndProgress(Progress);
  sink.AppendLog("line");
  EXPECT_EQ(Err.str(), "line\n");
  EXPECT_EQ(sink.CurrentLocalFileName(), "file");
}

TEST(MaskCredentials, HidesBasicCredentialsOnly) {
  const struct {
    const char* line;
    const char* logged;
  } cases[] = {
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic ********"},
      {"Proxy-Authorization: Basic cHJveHk6cHc=", "Proxy-Authorization: Basic ********"},
      {"authorization: basic dXNlcjpwYXNz", "authorization: basic ********"},
      {"Authorization: Basic ", "Authorization: Basic ********"},
      {"Authorization: Bearer token", "Authorization: Bearer token"},
      {"GET /Authorization: Basic x HTTP/1.0", "GET /Authorization: Basic x HTTP/1.0"},
      {"Host: example.test", "Host: example.test"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TTransferActions::MaskCredentials(c.line), c.logged);
}

}  // namespace
