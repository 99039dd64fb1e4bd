/*
 * Counts exact matches of an event text by scanning the whole recorded list.
 */
#include "support/EventRecorder.h"

#include <algorithm>

namespace support {

std::size_t EventRecorder::Count(const std::string& Event) const {
  return static_cast<std::size_t>(std::count(Events_.begin(), Events_.end(), Event));
}

}  // namespace support
