#pragma once
// Records events as short texts in the order they happen, so that a test compares the
// whole sequence with the expected one:
//   EXPECT_EQ(rec.Take(), (std::vector<std::string>{"ChangeState(wsClosed,wsOpened)", ...}));

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace support {

class EventRecorder {
 public:
  void Add(std::string Event) { Events_.push_back(std::move(Event)); }
  // Joins the parts as a stream would print them: Record("SessionClosed(", 0, ")").
  template <typename... Parts>
  void Record(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    Events_.push_back(text.str());
  }

  const std::vector<std::string>& Events() const { return Events_; }
  // The events so far; the recorder starts empty again.
  std::vector<std::string> Take() { return std::exchange(Events_, {}); }
  void Clear() { Events_.clear(); }
  std::size_t Size() const { return Events_.size(); }
  bool Empty() const { return Events_.empty(); }
  // How often Event was recorded.
  std::size_t Count(const std::string& Event) const;
  bool Has(const std::string& Event) const { return Count(Event) > 0; }

 private:
  std::vector<std::string> Events_;
};

}  // namespace support
