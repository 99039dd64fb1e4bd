// A download whose file takes its data slower than the server sends it: the window's transfer
// stops reading while too much waits for the file, the window answers meanwhile, and the
// transfer goes on (or ends, when aborted) once the file has taken what waited.
//
// The local file is a pipe nobody reads at first, so the file's writer is held back for as long
// as the test wants.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "FormFixture.h"
#include "QtTestMain.h"
#include "app/TransferActions.h"
#include "http/HttpProt.h"
#include "support/ScriptedHttpServer.h"

namespace {

using support::ScriptedHttpServer;
using support::ScriptedReply;

constexpr std::int64_t Limit = TTransferActions::WriteBehindLimit;

std::string Body(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
  return bytes;
}

class WriteBehindTest : public FormFixture {
 protected:
  ScriptedHttpServer Server;
  std::filesystem::path Fifo = Dir.Path() / "slow-file";
  int ReadEnd = -1;
  std::thread Reader;
  std::string Received;
  std::atomic<std::int64_t> ReadBytes{0};
  std::int64_t Delivered = 0;
  std::int64_t WorstBacklog = 0;

  void SetUp() override {
    FormFixture::SetUp();
    Form->show();
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    // Opened first, without waiting for a writer, so that the window's open finds a reader.
    ReadEnd = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(ReadEnd, 0);
    Form->DataEdit->setText(QString::fromStdString(Fifo.string()));
    auto previous = Form->HttpCli1->OnDocData;
    Form->HttpCli1->OnDocData = [this, previous](THttpCli* sender, const void* data,
                                                 std::int32_t length) {
      if (previous) previous(sender, data, length);
      Delivered += length;
      WorstBacklog = std::max(WorstBacklog, Delivered - ReadBytes.load());
    };
  }
  void TearDown() override {
    if (Reader.joinable()) Reader.join();
    if (ReadEnd >= 0) ::close(ReadEnd);
  }

  // Reads the pipe to its end from now on.
  void StartReading() {
    Reader = std::thread([this] {
      ::fcntl(ReadEnd, F_SETFL, 0);
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::read(ReadEnd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        Received.append(buffer, static_cast<std::size_t>(got));
        ReadBytes += got;
      }
    });
  }
};

TEST_F(WriteBehindTest, TheTransferWaitsForTheFileWhileTheWindowAnswers) {
  const struct {
    const char* name;
    bool abort;
  } cases[] = {{"the file takes it all", false}, {"aborted while held", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Body(6 * static_cast<std::size_t>(Limit));
    Server.Add(ScriptedReply::Canned(
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    Form->URLEdit->setText(QString::fromStdString(Server.Url("/big")));
    Received.clear();
    ReadBytes = 0;
    Delivered = 0;
    WorstBacklog = 0;

    // Qt's timer runs while the file takes nothing: once the transfer has stood still for a
    // few of its turns with more than the limit waiting, the user acts.
    std::int64_t last = -1;
    int stillTurns = 0;
    std::int64_t heldAt = -1;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      if (Delivered > Limit && Delivered == last) {
        if (++stillTurns < 3) return;
        ticker.stop();
        heldAt = Delivered;
        if (c.abort) Form->AbortButton->click();
        StartReading();
      } else {
        stillTurns = 0;
      }
      last = Delivered;
    });
    ticker.start();
    Form->GetToFileBtnClick();
    Reader.join();

    ASSERT_GT(heldAt, 0) << "the window did not answer while the file was held back";
    EXPECT_LT(heldAt, 2 * Limit) << "the transfer read on though the file took nothing";
    EXPECT_LT(WorstBacklog, 2 * Limit);
    if (c.abort) {
      EXPECT_LT(Delivered, static_cast<std::int64_t>(body.size()));
      EXPECT_EQ(Received, body.substr(0, static_cast<std::size_t>(Delivered)))
          << "what arrived before the abort did not all reach the file";
      EXPECT_EQ(Form->ProgressLabel->text().split('\n').at(0).toStdString(), "aborted");
    } else {
      EXPECT_EQ(Received.size(), body.size());
      EXPECT_TRUE(Received == body) << "the file's bytes differ from the document's";
      const std::vector<std::string> log = Log();
      EXPECT_NE(std::find(log.begin(), log.end(), "RequestDone Error = 0"), log.end());
    }
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Errors.empty());
    // The pipe is read to its end by the next case's reader: open it again for that one.
    ::close(ReadEnd);
    ReadEnd = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(ReadEnd, 0);
  }
}

}  // namespace
