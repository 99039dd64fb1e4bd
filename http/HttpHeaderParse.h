#pragma once
// Internal to the HTTP client: reading the lines of a response header. Pure functions; the
// failures throw EHttpException with the client's own numbers.

#include <cstdint>
#include <string>

namespace http {

// "HTTP/1.0 200 OK" or "HTTP/1.1 ...": true with the status and the reason phrase; false
// for any other line (other versions included). Throws (httpInvalidStatus) when the status
// is not exactly three digits (followed by a space or the end of the line).
bool ParseStatusLine(const std::string& Line, std::int32_t& Status, std::string& Reason);

// "Name: value": true with the name lower-cased and the value without the spaces after the
// colon (never its last character); false for a line without a colon.
bool SplitHeaderField(const std::string& Line, std::string& Name, std::string& Value);

// A Content-Length value: one number, or a list of equal ones ("5, 5"). Throws
// (httpInvalidFraming) for anything else.
std::int64_t ParseContentLength(const std::string& Value);

// A Transfer-Encoding value whose last coding is "chunked".
bool EndsChunked(const std::string& Value);

// "bytes 100-199/1000": the first and the last byte as written.
void ParseContentRange(const std::string& Value, std::string& Begin, std::string& End);

}  // namespace http
