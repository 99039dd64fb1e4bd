#pragma once
// Staying safe across callbacks. A handler raised by an object may destroy it, start
// something new on it, or change what the caller was in the middle of; the caller must
// notice all three before it touches the object again:
//
//   TStillOurs ours(LifeToken(), RequestSerial_, State_);
//   FireHeaderBegin();
//   if (!ours()) return;
//
// Pure header: no OS calls, usable by every layer.

#include <memory>
#include <tuple>
#include <utility>

namespace platform {

// Tells whether the object that handed it out still lives. Copies stay valid after the
// object is gone; they only read false then.
class TLifeToken {
 public:
  TLifeToken() = default;
  bool Alive() const { return !Flag_.expired(); }

 private:
  friend class TLifeFlag;
  explicit TLifeToken(std::weak_ptr<const bool> Flag) : Flag_(std::move(Flag)) {}
  std::weak_ptr<const bool> Flag_;
};

// Held by the object: its tokens read alive until End, which its destructor calls so that
// handlers further up the stack see the object gone.
class TLifeFlag {
 public:
  TLifeToken Token() const { return TLifeToken(Flag_); }
  void End() { Flag_.reset(); }

 private:
  std::shared_ptr<const bool> Flag_ = std::make_shared<const bool>(true);
};

// The owner's life and a snapshot of the values that say "still the same request, the same
// connection, the same state". operator() is true while the owner lives and every watched
// value still equals its snapshot. The values are read only while the owner lives.
template <class... T>
class TStillOurs {
 public:
  explicit TStillOurs(TLifeToken Life, const T&... Watched)
      : Life_(std::move(Life)), Watched_(Watched...), Seen_(Watched...) {}
  bool operator()() const { return Life_.Alive() && Watched_ == Seen_; }
  // Only the owner's life, whatever happened to the watched values.
  bool Alive() const { return Life_.Alive(); }

 private:
  TLifeToken Life_;
  std::tuple<const T&...> Watched_;
  std::tuple<T...> Seen_;
};

// Sets a variable for a scope and puts the previous value back at its end, also when an
// exception leaves the scope - unless the owner was destroyed meanwhile, when there is
// nothing left to put it back into.
template <class T>
class TScopedRollback {
 public:
  TScopedRollback(TLifeToken Life, T& Variable, T Value)
      : Life_(std::move(Life)), Variable_(Variable), Saved_(std::move(Variable)) {
    Variable_ = std::move(Value);
  }
  ~TScopedRollback() {
    if (Life_.Alive()) Variable_ = std::move(Saved_);
  }
  TScopedRollback(const TScopedRollback&) = delete;
  TScopedRollback& operator=(const TScopedRollback&) = delete;

 private:
  TLifeToken Life_;
  T& Variable_;
  T Saved_;
};

}  // namespace platform
