#pragma once
// A small document and the answers a server gives to a request for its rest, shared by the
// command line's and the window's resume tests.

#include <cstddef>
#include <string>

namespace support::resume {

inline const std::string Doc = "the whole document, byte for byte\n";  // 34 bytes
inline const std::string Head10 = Doc.substr(0, 10);

// A 206 with the document from byte From on, and Extra header lines ("Name: value\r\n").
inline std::string Partial(std::size_t From, const std::string& Extra = "") {
  return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(From) + "-" +
         std::to_string(Doc.size() - 1) + "/" + std::to_string(Doc.size()) +
         "\r\nContent-Length: " + std::to_string(Doc.size() - From) + "\r\n" + Extra + "\r\n" +
         Doc.substr(From);
}

// A 200 with the whole document.
inline std::string Whole(const std::string& Extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(Doc.size()) + "\r\n" + Extra +
         "\r\n" + Doc;
}

}  // namespace support::resume
