#pragma once
// --limit-rate RATE: bytes per second, as curl takes them.

#include <cstdint>
#include <string>

// RATE is digits with an optional fraction and an optional K, M or G (1024, 1024², 1024³;
// either case): "100K", "2M", "1.5M", "51200". 0 means no limit; a fraction of a byte counts
// as one. Empty on success, else the problem in one line.
std::string ParseRate(const std::string& text, std::uint64_t& bytesPerSecond);
