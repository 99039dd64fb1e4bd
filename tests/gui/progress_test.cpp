// The progress figures shown while a transfer runs.

#include <chrono>

#include "QtTestMain.h"
#include "app/TransferProgress.h"

namespace {

using namespace std::chrono_literals;

class ProgressTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point Now{};
  TTransferProgress Progress{[this] { return Now; }};
};

TEST_F(ProgressTest, CountsBytesOfTheTotalAndTheRate) {
  Progress.Start();
  Progress.SetTotal(4096);
  Progress.Add(1024);
  Now += 2s;
  EXPECT_EQ(Progress.Bytes(), 1024);
  EXPECT_EQ(Progress.Percent(), 25);
  EXPECT_DOUBLE_EQ(Progress.Rate(), 512.0);
  EXPECT_EQ(Progress.Text(), "1.0 KiB of 4.0 KiB (25%), 512 B/s");
}

TEST_F(ProgressTest, UnknownTotalShowsBytesAndRateOnly) {
  Progress.Start();
  Progress.Add(3 * 1024 * 1024 / 2);
  Now += 1s;
  EXPECT_EQ(Progress.Percent(), -1);
  EXPECT_EQ(Progress.Text(), "1.5 MiB, 1.5 MiB/s");
}

TEST_F(ProgressTest, NoTimePassedGivesNoRateAndEmptyTotalIsComplete) {
  Progress.Start();
  Progress.SetTotal(0);
  EXPECT_EQ(Progress.Rate(), 0.0);
  EXPECT_EQ(Progress.Percent(), 100);
}

TEST_F(ProgressTest, RestartForgetsTheEarlierResponse) {
  Progress.Start();
  Progress.SetTotal(10);
  Progress.Add(10);
  Progress.Restart();
  EXPECT_EQ(Progress.Bytes(), 0);
  EXPECT_EQ(Progress.Total(), -1);
}

TEST_F(ProgressTest, UpdatesAreDueAtMostOncePerInterval) {
  Progress.Start();
  EXPECT_TRUE(Progress.DueForUpdate());
  EXPECT_FALSE(Progress.DueForUpdate());
  Now += TTransferProgress::UpdateInterval - 1ms;
  EXPECT_FALSE(Progress.DueForUpdate());
  Now += 1ms;
  EXPECT_TRUE(Progress.DueForUpdate());
  Progress.Start();  // a new transfer shows at once
  EXPECT_TRUE(Progress.DueForUpdate());
}

TEST(ProgressFormat, BytesInBinaryUnits) {
  const struct {
    double bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},
               {1048576, "1.0 MiB"},
               {5.5 * 1073741824.0, "5.5 GiB"},
               {2.0 * 1099511627776.0, "2.0 TiB"},
               {4096.0 * 1099511627776.0, "4096.0 TiB"}};
  for (const auto& c : cases) EXPECT_EQ(TTransferProgress::FormatBytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
