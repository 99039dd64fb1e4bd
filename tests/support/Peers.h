#pragma once
// Real servers from Debian's packages, each started for one test on a free
// 127.0.0.1 port with its configuration and logs in a temporary directory,
// and stopped (children included) when the fixture goes out of scope.
//
// A constructor throws PeerUnavailable when the program is not installed and
// std::runtime_error (carrying the server's log) when it does not start:
//
//   if (auto missing = NginxPeer::Missing(); !missing.empty()) GTEST_SKIP() << missing;
//   NginxPeer web;
//   web.AddFile("file.bin", "hello");
//   ... GET web.Url("/file.bin") ...  << web.Log();

#include <filesystem>
#include <string>
#include <string_view>

#include "support/PeerServer.h"

struct PeerOptions {
  bool auth = false;              // require Basic proxy / SOCKS5 user-password authentication
  PeerCredentials credentials{};  // empty fields become "brindle" and a random password
  // nginx only: with a certificate chain and key (PEM files) it speaks https only, offering
  // tlsProtocols ("TLSv1.2 TLSv1.3" when empty).
  std::string tlsChain{};
  std::string tlsKey{};
  std::string tlsProtocols{};
  bool ipv6 = false;  // listen on ::1 (nginx, squid, dante), clients from ::1
};

// nginx: static files, PUT uploads, redirects, 404s and a Basic-auth area.
//   /<path>              DocRoot()/<path>
//   /upload/<path>       PUT (parents created, no size limit) and GET: UploadDir()/<path>
//   /private/<path>      DocRoot()/private/<path>, Basic auth with Credentials()
//   /redirect/<path>     302 to the relative "/<path>" (query kept);
//   /redirectNNN/<path>  the same with NNN = 301, 303, 307 or 308
//   /redirect-abs/<path> 302 to "http://127.0.0.1:Port()/<path>"
//   /redirect-loop       302 to itself
//   /goto?u=URL          302 to URL
// With options.tlsChain it speaks https, and Url() gives "https://" URLs.
class NginxPeer : public PeerServer {
 public:
  explicit NginxPeer(const PeerOptions& options = {});
  static std::string Missing();

  std::filesystem::path DocRoot() const { return Dir() / "www"; }
  std::filesystem::path UploadDir() const { return Dir() / "dav" / "upload"; }
  std::filesystem::path PrivateDir() const { return DocRoot() / "private"; }
  const PeerCredentials& Credentials() const { return Credentials_; }

  // Writes DocRoot()/relative (parents created); returns the file's path.
  std::filesystem::path AddFile(const std::filesystem::path& relative,
                                std::string_view content) const;
  // "http://127.0.0.1:<port>" (or "http://[::1]:<port>") + path ("https://" with TLS)
  std::string Url(const std::string& path) const;
  std::string AccessLog() const;

 private:
  PeerCredentials Credentials_;
  bool Tls_ = false;
};

// squid: a forwarding HTTP proxy (any method, CONNECT included) to 127.0.0.0/8
// (and ::1) only, nothing cached; with options.auth it answers 407 until Basic proxy
// credentials are sent.
class SquidPeer : public PeerServer {
 public:
  explicit SquidPeer(const PeerOptions& options = {});
  static std::string Missing();
  const PeerCredentials& Credentials() const { return Credentials_; }
  std::string AccessLog() const;

 private:
  PeerCredentials Credentials_;
};

// tinyproxy: a forwarding HTTP proxy for clients on 127.0.0.1; options.auth
// turns on its Basic proxy authentication (407 without credentials; 1.11
// answers wrong ones with 401 and WWW-Authenticate).
class TinyproxyPeer : public PeerServer {
 public:
  explicit TinyproxyPeer(const PeerOptions& options = {});
  static std::string Missing();
  const PeerCredentials& Credentials() const { return Credentials_; }

 private:
  PeerCredentials Credentials_;
};

// dante: SOCKS 4 and 5 without authentication (dante 1.4 has no 4A), CONNECT to 127.0.0.0/8
// only; with options.ipv6 it listens on ::1 and connects to ::1 only.
class DantePeer : public PeerServer {
 public:
  explicit DantePeer(const PeerOptions& options = {});
  static std::string Missing();
};

// microsocks: SOCKS 5, without authentication or (options.auth) with
// user/password.
class MicrosocksPeer : public PeerServer {
 public:
  explicit MicrosocksPeer(const PeerOptions& options = {});
  static std::string Missing();
  const PeerCredentials& Credentials() const { return Credentials_; }

 private:
  PeerCredentials Credentials_;
};
