/*
 * Reads, writes and removes one secret by wrapping each request in a QtKeychain job and handing it
 * to Run. Run lets the job's finished signal race a one-shot timer; both share one callback, and
 * whichever fires first takes it and leaves it empty for the other. Signal and timer are bound to
 * the entry's Context_ object, so destroying the entry silences both, while the job stays with
 * QtKeychain.
 */
#include "app/KeyringEntry.h"

#include <qt6keychain/keychain.h>
#include <QObject>
#include <QTimer>

namespace {

// Whole seconds print as seconds, the rest as milliseconds: 10000 gives "10 s", 1500 gives "1500
// ms".
std::string DurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TKeyringEntry::TAnswer AnswerOf(QKeychain::Job& job) {
  TKeyringEntry::TAnswer answer;
  switch (job.error()) {
    case QKeychain::NoError:
      answer.Outcome = TKeyringEntry::TAnswer::Done;
      // The cast gives null for write and delete jobs, so their success leaves Secret empty.
      if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(&job)) {
        const QByteArray data = read->binaryData();
        // Copied by length, so zero bytes inside the secret survive.
        answer.Secret.assign(data.constData(), static_cast<std::size_t>(data.size()));
      }
      break;
    case QKeychain::EntryNotFound: answer.Outcome = TKeyringEntry::TAnswer::Missing; break;
    default:
      answer.Outcome = TKeyringEntry::TAnswer::Failed;
      answer.Error = job.errorString().toStdString();
      if (answer.Error.empty()) answer.Error = "the keyring refused";
      break;
  }
  return answer;
}

// Runs one job: its answer, or a failure at the time limit, whichever comes first.
void Run(QKeychain::Job* job, QObject* context, std::chrono::milliseconds timeLimit,
         TKeyringEntry::TDone done) {
  // The job belongs to QtKeychain's queue until it finishes and then deletes itself; it is
  // never deleted while the keyring may still answer it.
  job->setAutoDelete(true);
  // Never the plain-text file QtKeychain can fall back to.
  job->setInsecureFallback(false);
  job->setKey(ToQString(TKeyringEntry::Key));

  // One callback shared by both lambdas below: with a copy in each, both could call it.
  auto pending = std::make_shared<TKeyringEntry::TDone>(std::move(done));
  auto answer = [pending](const TKeyringEntry::TAnswer& result) {
    if (!*pending) return;
    // Emptied before the call, so an answer arriving while the callback runs is dropped.
    const TKeyringEntry::TDone callback = std::move(*pending);
    *pending = nullptr;
    callback(result);
  };
  QObject::connect(job, &QKeychain::Job::finished, context,
                   [answer](QKeychain::Job* finished) { answer(AnswerOf(*finished)); });
  // Not stopped when the job answers first; it then finds the callback empty. A late answer keeps
  // TAnswer's default outcome, Failed.
  QTimer::singleShot(timeLimit, context, [answer, timeLimit] {
    TKeyringEntry::TAnswer late;
    late.Error = "no answer within " + DurationText(timeLimit);
    answer(late);
  });
  job->start();
}

}  // namespace

TKeyringEntry::TKeyringEntry(std::chrono::milliseconds timeLimit)
    : TimeLimit_(timeLimit), Context_(std::make_unique<QObject>()) {}

TKeyringEntry::~TKeyringEntry() = default;

void TKeyringEntry::Read(TDone done) {
  Run(new QKeychain::ReadPasswordJob(ToQString(Service)), Context_.get(), TimeLimit_,
      std::move(done));
}

void TKeyringEntry::Write(std::string_view secret, TDone done) {
  auto* job = new QKeychain::WritePasswordJob(ToQString(Service));
  job->setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
  Run(job, Context_.get(), TimeLimit_, std::move(done));
}

void TKeyringEntry::Remove(TDone done) {
  Run(new QKeychain::DeletePasswordJob(ToQString(Service)), Context_.get(), TimeLimit_,
      std::move(done));
}
