#pragma once

// Encoders for request header values.

#include <string>

// Standard Base64 (RFC 4648 alphabet), "=" padded, no line breaks.
std::string EncodeBase64(const std::string& S);

// Formats a date-time as "Sat, 01 Jan 2000 00:00:00" (the caller appends
// " GMT"). D is a date-time in the usual desktop convention: days since
// 30 December 1899, the fraction being the time of day; the value is formatted
// unchanged, with no time-zone conversion, and fractions of a second dropped.
// Returns the empty string when D is not a finite date in the years 1 to 9999.
std::string FormatHttpDate(double D);
