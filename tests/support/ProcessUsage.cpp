/*
 * Reads the running process's figures afresh from /proc on each call.
 */
#include "support/ProcessUsage.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace support {

int OpenDescriptors() {
  int N = 0;
  // The listing's own descriptor is counted too, so compare two readings rather than expect an
  // absolute number.
  for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/fd")) ++N;
  return N;
}

std::int64_t ResidentKiB() {
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.rfind("VmRSS:", 0) == 0) return std::stoll(Line.substr(6));
  return -1;
}

}  // namespace support
