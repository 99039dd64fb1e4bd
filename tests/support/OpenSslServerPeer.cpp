/*
 * Runs the openssl command line tool as a TLS web server on a loopback port and reads its console
 * output to tell what clients sent. The constructor starts it through PeerServer, with a function
 * that builds the command line for a given port. Files added afterwards can be fetched under Url.
 */
#include "support/OpenSslServerPeer.h"

namespace {

const char* const kOpenSsl = "/usr/bin/openssl";

int Count(const std::string& Text, const std::string& Part) {
  int n = 0;
  for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
  return n;
}

}  // namespace

OpenSslServerPeer::OpenSslServerPeer(const std::string& ChainFile, const std::string& KeyFile,
                                     bool Ipv6)
    : PeerServer("openssl-s_server", kOpenSsl) {
  if (Ipv6) ListenOnIPv6();
  Start([&](int port) {
    const std::string at = (Ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    // The counters below depend on -tlsextdebug, which makes the server print the extensions of
    // each ClientHello.
    return std::vector<std::string>{kOpenSsl,  "s_server", "-accept", at,     "-cert",
                                    ChainFile, "-key",     KeyFile,   "-WWW", "-tlsextdebug"};
  });
}

std::string OpenSslServerPeer::Missing() {
  return MissingProgram(kOpenSsl);
}

std::filesystem::path OpenSslServerPeer::AddFile(const std::filesystem::path& Relative,
                                                 std::string_view Content) const {
  return Files().Write(Relative, Content);
}

std::string OpenSslServerPeer::Url(const std::string& Path) const {
  return "https://" + Authority() + Path;
}

int OpenSslServerPeer::ClientHellosSeen() const {
  // Every client of TLS 1.3 names the versions it supports.
  return Count(Files().Read("console.log"), "TLS client extension \"supported versions\"");
}

// A client that sends no SNI raises ClientHellosSeen but not this count.
int OpenSslServerPeer::ServerNamesSeen() const {
  return Count(Files().Read("console.log"), "TLS client extension \"server name\"");
}
