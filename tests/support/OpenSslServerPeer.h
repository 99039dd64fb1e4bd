#pragma once
// openssl s_server -WWW, from the openssl package, as a peer: it serves the files of its
// directory over TLS with the certificate it is given, one connection at a time. Its answer
// ("HTTP/1.0 200 ok") has no Content-Length: it ends the body with close_notify and then waits
// for the client to close. Its console shows the extensions of every ClientHello (the server
// name among them, when one is sent).
//
//   OpenSslServerPeer tls(cert.ChainFile, cert.KeyFile);
//   tls.AddFile("doc.txt", "hello");
//   ... GET tls.Url("/doc.txt") ...  << tls.Log();

#include <filesystem>
#include <string>
#include <string_view>

#include "support/PeerServer.h"

class OpenSslServerPeer : public PeerServer {
 public:
  // Listens on ::1 when Ipv6 is set.
  OpenSslServerPeer(const std::string& ChainFile, const std::string& KeyFile, bool Ipv6 = false);
  static std::string Missing();

  // Writes Dir()/relative (parents created); returns the file's path.
  std::filesystem::path AddFile(const std::filesystem::path& Relative,
                                std::string_view Content) const;
  // "https://127.0.0.1:<port>" (or "https://[::1]:<port>") + Path.
  std::string Url(const std::string& Path) const;
  // How many ClientHellos it has seen so far, and how many of them carried a server name (SNI).
  int ClientHellosSeen() const;
  int ServerNamesSeen() const;
};
