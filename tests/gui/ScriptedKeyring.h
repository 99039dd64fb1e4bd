#pragma once
// A keyring that answers as told, on the event loop as a real one does: one that holds a key,
// one that is empty, one that refuses to store (it must prompt to unlock and nobody can answer).

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>
#include <utility>

#include "app/KeyringEntry.h"

class ScriptedKeyring : public TKeyringEntry {
 public:
  ScriptedKeyring(TAnswer read, TAnswer write) : Read_(std::move(read)), Write_(std::move(write)) {}

  static TAnswer Answer(TAnswer::TOutcome outcome, std::string secret = {},
                        std::string error = {}) {
    TAnswer answer;
    answer.Outcome = outcome;
    answer.Secret = std::move(secret);
    answer.Error = std::move(error);
    return answer;
  }

  void Read(TDone done) override { Later(Read_, std::move(done)); }
  void Write(std::string_view secret, TDone done) override {
    if (Write_.Outcome == TAnswer::Done) Read_ = Answer(TAnswer::Done, std::string(secret));
    ++Writes;
    Later(Write_, std::move(done));
  }
  void Remove(TDone done) override { Later(Answer(TAnswer::Done), std::move(done)); }

  int Writes = 0;

 private:
  void Later(TAnswer answer, TDone done) {
    QTimer::singleShot(0, &Context_,
                       [answer = std::move(answer), done = std::move(done)] { done(answer); });
  }

  TAnswer Read_;
  TAnswer Write_;
  QObject Context_;
};
