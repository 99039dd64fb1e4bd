/*
 * Configures five real servers so that each runs unprivileged or as root, in the foreground and on
 * loopback only. Each constructor follows the same path: the base class checks the program and
 * makes the directory, the body prepares what does not depend on the port, and Start calls a
 * lambda that turns a port into a command line, writing a configuration first where the server
 * needs one. That lambda may run several times, so it must be repeatable and overwrite what an
 * earlier attempt left. Log files and the IPv6 choice must be registered before Start, which uses
 * both.
 */
#include "support/Peers.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace {

const char* const kNginx = "/usr/sbin/nginx";
const char* const kSquid = "/usr/sbin/squid";
const char* const kNcsaAuth = "/usr/lib/squid/basic_ncsa_auth";
const char* const kTinyproxy = "/usr/bin/tinyproxy";
const char* const kDanted = "/usr/sbin/danted";
const char* const kMicrosocks = "/usr/bin/microsocks";
const char* const kHtpasswd = "/usr/bin/htpasswd";

// Fills each empty field on its own: a given user with no password keeps its name and gets a
// random password. It runs whether or not authentication is on, so Credentials() has both fields
// filled either way.
PeerCredentials Complete(PeerCredentials credentials) {
  if (credentials.user.empty()) credentials.user = "brindle";
  if (credentials.password.empty()) credentials.password = PeerRandomPassword();
  return credentials;
}

// One "user:$apr1$..." line, a hash that both nginx and squid's helper read.
// The password goes through stdin, not the command line.
std::string HtpasswdLine(const PeerCredentials& credentials) {
  return PeerProcess::Run({kHtpasswd, "-n", "-i", "-m", credentials.user}, credentials.password);
}

// Holds names as well as numeric ids because the configuration files want names and ChownAll wants
// ids. The strings are copies, since getpwnam and getgrgid return storage that later calls may
// overwrite.
struct Account {
  std::string user;
  std::string group;
  uid_t uid;
  gid_t gid;
};

// The account a server running as root should switch to: the first that exists.
Account UnprivilegedAccount(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const passwd* pw = getpwnam(name)) {
      // The account's primary group. One without an entry in the group database is given by
      // number, so gid 65534 becomes "65534".
      const group* gr = getgrgid(pw->pw_gid);
      return {pw->pw_name, gr != nullptr ? gr->gr_name : std::to_string(pw->pw_gid), pw->pw_uid,
              pw->pw_gid};
    }
  }
  throw std::runtime_error("no unprivileged account (nobody) to run a server as");
}

// Uses the effective ids, as RunningAsRoot does, so both describe the same identity.
Account CurrentAccount() {
  const passwd* pw = getpwuid(geteuid());
  if (pw == nullptr) throw std::runtime_error("the current user has no passwd entry");
  const group* gr = getgrgid(getegid());
  return {pw->pw_name, gr != nullptr ? gr->gr_name : std::to_string(getegid()), geteuid(),
          getegid()};
}

bool RunningAsRoot() {
  return geteuid() == 0;
}

}  // namespace

// ---- nginx -----------------------------------------------------------------

NginxPeer::NginxPeer(const PeerOptions& options)
    : PeerServer("nginx", kNginx),
      Credentials_(Complete(options.credentials)),
      Tls_(!options.tlsChain.empty()) {
  // The base class has checked only nginx itself. Throwing here still removes the temporary
  // directory, because the base part is already complete and gets destroyed.
  if (const std::string missing = MissingProgram(kHtpasswd); !missing.empty()) {
    throw PeerUnavailable(missing);
  }
  const PeerTempDir& files = Files();
  const std::string dir = Dir().string();
  // The parent directories have to exist before nginx starts: it creates temp/body and its
  // siblings itself, but not temp above them.
  files.MakeDir("www/private");
  files.MakeDir("dav/upload");
  files.MakeDir("temp");
  files.Write("htpasswd", HtpasswdLine(Credentials_));
  // Besides failure messages, this lets WaitUntilListening find "Address already in use" in the
  // error log and try another port.
  AddLog("error.log");
  if (options.ipv6) ListenOnIPv6();
  const std::string self = options.ipv6 ? "[::1]" : "127.0.0.1";

  Start([&](int port) {
    const std::string p = std::to_string(port);
    std::string redirects;
    // For 307 this gives a location matching ^/redirect307/(.*)$, so /redirect307/a?x=1 answers
    // 307 with Location /a?x=1. $is_args is "?" when there is a query and empty otherwise. 302 has
    // its own location below, without a number in the path.
    for (const char* code : {"301", "303", "307", "308"}) {
      redirects += "    location ~ ^/redirect" + std::string(code) + "/(.*)$ { return " + code +
                   " /$1$is_args$args; }\n";
    }
    // Single process, foreground; as root it stays root ("user" only matters to workers).
    const std::string user = RunningAsRoot() ? "user root root;\n" : "";
    std::string tls;
    if (Tls_) {
      const std::string protocols =
          options.tlsProtocols.empty() ? "TLSv1.2 TLSv1.3" : options.tlsProtocols;
      // Security level 0 lets OpenSSL accept old protocol versions and weak keys, which
      // tlsProtocols or a test certificate may call for.
      tls = "    ssl_certificate " + options.tlsChain + ";\n    ssl_certificate_key " +
            options.tlsKey + ";\n    ssl_protocols " + protocols +
            ";\n    ssl_ciphers DEFAULT:@SECLEVEL=0;\n";
    }
    // Every path nginx writes to is set explicitly, so nothing falls back to the system
    // directories. With root set to dav, /upload/a/b.bin maps to dav/upload/a/b.bin, since root
    // keeps the whole URI path; create_full_put_path makes the missing a, and a body size of 0
    // switches the limit off. absolute_redirect off keeps "/path" redirects relative, while
    // /redirect-abs/ spells out scheme, host and port. $arg_u is inserted as it stands in the
    // query, without decoding, and ends at the first "&".
    files.Write("nginx.conf",
                "daemon off;\nmaster_process off;\n" + user + "pid " + dir + "/nginx.pid;\n" +
                    "error_log " + dir + "/error.log info;\n" +
                    "events { worker_connections 256; }\n"
                    "http {\n"
                    "  access_log " +
                    dir +
                    "/access.log;\n"
                    "  client_body_temp_path " +
                    dir +
                    "/temp/body;\n"
                    "  proxy_temp_path " +
                    dir +
                    "/temp/proxy;\n"
                    "  fastcgi_temp_path " +
                    dir +
                    "/temp/fastcgi;\n"
                    "  uwsgi_temp_path " +
                    dir +
                    "/temp/uwsgi;\n"
                    "  scgi_temp_path " +
                    dir +
                    "/temp/scgi;\n"
                    "  default_type application/octet-stream;\n"
                    "  server {\n"
                    "    listen " +
                    self + ":" + p + (Tls_ ? " ssl" : "") + ";\n" + tls + "    server_name " +
                    self +
                    ";\n"
                    "    root " +
                    dir +
                    "/www;\n"
                    "    absolute_redirect off;\n"
                    "    location /upload/ {\n"
                    "      root " +
                    dir +
                    "/dav;\n"
                    "      dav_methods PUT DELETE;\n"
                    "      create_full_put_path on;\n"
                    "      dav_access user:rw group:r all:r;\n"
                    "      client_max_body_size 0;\n"
                    "    }\n"
                    "    location /private/ {\n"
                    "      auth_basic \"brindle peer\";\n"
                    "      auth_basic_user_file " +
                    dir +
                    "/htpasswd;\n"
                    "    }\n"
                    "    location ~ ^/redirect/(.*)$ { return 302 /$1$is_args$args; }\n" +
                    redirects +
                    "    location ~ ^/redirect-abs/(.*)$ {\n"
                    "      return 302 " +
                    (Tls_ ? "https" : "http") + "://" + self + ":" + p +
                    "/$1$is_args$args;\n"
                    "    }\n"
                    // A server that builds its own URLs from the Host line, port included.
                    "    location ~ ^/redirect-host/(.*)$ {\n"
                    "      return 302 $scheme://$http_host/$1$is_args$args;\n"
                    "    }\n"
                    "    location = /redirect-loop { return 302 /redirect-loop; }\n"
                    "    location = /goto { return 302 $arg_u; }\n"
                    "  }\n"
                    "}\n");
    // -e names the error log for the time before the configuration is read, so early errors land
    // in the same file.
    return std::vector<std::string>{
        kNginx, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"};
  });
}

// Reports the first absent program, in the order in which the constructor checks them.
std::string NginxPeer::Missing() {
  std::string missing = MissingProgram(kNginx);
  return missing.empty() ? MissingProgram(kHtpasswd) : missing;
}

// The path must be relative: with a leading slash the join would drop "www" and the temporary
// directory.
std::filesystem::path NginxPeer::AddFile(const std::filesystem::path& relative,
                                         std::string_view content) const {
  return Files().Write(std::filesystem::path("www") / relative, content);
}

// The path must bring its own leading slash, as it is appended directly to the port.
std::string NginxPeer::Url(const std::string& path) const {
  return (Tls_ ? "https://" : "http://") + Authority() + path;
}

// nginx logs a request when it has finished with it, so a client may hold the response slightly
// before the line appears.
std::string NginxPeer::AccessLog() const {
  return Files().Read("access.log");
}

// ---- squid -----------------------------------------------------------------

SquidPeer::SquidPeer(const PeerOptions& options)
    : PeerServer("squid", kSquid), Credentials_(Complete(options.credentials)) {
  const PeerTempDir& files = Files();
  const std::string dir = Dir().string();
  // Squid applies the first http_access line that matches, so the order matters. A target outside
  // loopback is refused before authentication comes into play, then local clients are let in, and
  // the closing "deny all" catches the rest.
  std::string access = "http_access deny !to_loopback\n";
  std::string auth;
  if (options.auth) {
    if (const std::string missing = MissingProgram(kNcsaAuth); !missing.empty()) {
      throw PeerUnavailable(missing);
    }
    files.Write("passwd", HtpasswdLine(Credentials_));
    auth = std::string("auth_param basic program ") + kNcsaAuth + " " + dir + "/passwd\n" +
           "auth_param basic realm brindle peer\n"
           "acl authenticated proxy_auth REQUIRED\n";
    // Conditions on one line must all hold and are tested from left to right. With authenticated
    // last, only local clients are asked for credentials.
    access += "http_access allow from_loopback authenticated\n";
  } else {
    access += "http_access allow from_loopback\n";
  }
  access += "http_access deny all\n";
  // Squid refuses to keep root rights: as root it must switch to another account,
  // which then needs to own the directory it logs to.
  std::string user;
  if (RunningAsRoot()) {
    const Account account = UnprivilegedAccount({"proxy", "nobody"});
    user =
        "cache_effective_user " + account.user + "\ncache_effective_group " + account.group + "\n";
  }
  AddLog("cache.log");
  if (options.ipv6) ListenOnIPv6();
  const std::string self = options.ipv6 ? "[::1]" : "127.0.0.1";
  // On IPv6 the IPv4 range stays in the list, so a proxy listening on ::1 can still reach test
  // servers on 127.0.0.1.
  const std::string loopback = options.ipv6 ? "127.0.0.0/8 ::1" : "127.0.0.0/8";

  Start([&](int port) {
    // The acl lines come before the access rules because squid must know a name before a rule uses
    // it. "cache deny all" sends each request on to the origin, and a shutdown lifetime of 0 makes
    // squid quit on SIGTERM without waiting for open clients.
    files.Write("squid.conf",
                "http_port " + self + ":" + std::to_string(port) + "\n" + "pid_filename " + dir +
                    "/squid.pid\n" + "cache_log " + dir + "/cache.log\n" + "access_log stdio:" +
                    dir + "/access.log\n" + "coredump_dir " + dir + "\n" + user +
                    "cache_store_log none\n"
                    "netdb_filename none\n"
                    "cache deny all\n"
                    "cache_mem 8 MB\n"
                    "pinger_enable off\n"
                    "icp_port 0\n"
                    "htcp_port 0\n"
                    "visible_hostname brindle-peer\n"
                    "shutdown_lifetime 0 seconds\n"
                    "logfile_rotate 0\n"
                    "acl from_loopback src " +
                    loopback + "\nacl to_loopback dst " + loopback + "\n" + auth + access);
    // Done after squid.conf is written, and again on each attempt, so that the new file changes
    // hands too. mkdtemp creates the directory with mode 0700, so the other account could not even
    // enter it as long as root owned it. The account names must match those used for
    // cache_effective_user above.
    if (RunningAsRoot()) {
      const Account account = UnprivilegedAccount({"proxy", "nobody"});
      files.ChownAll(account.uid, account.gid);
    }
    // -N keeps squid in the foreground as a single process, so the child's pid is that of the
    // listening server.
    return std::vector<std::string>{kSquid, "-N", "-f", dir + "/squid.conf"};
  });
}

std::string SquidPeer::Missing() {
  return MissingProgram(kSquid);
}

std::string SquidPeer::AccessLog() const {
  return Files().Read("access.log");
}

// ---- tinyproxy -------------------------------------------------------------

TinyproxyPeer::TinyproxyPeer(const PeerOptions& options)
    : PeerServer("tinyproxy", kTinyproxy), Credentials_(Complete(options.credentials)) {
  const PeerTempDir& files = Files();
  const std::string dir = Dir().string();
  // Without User/Group it runs as whoever starts it (root only warns).
  const std::string auth =
      options.auth ? "BasicAuth " + Credentials_.user + " " + Credentials_.password + "\n" : "";
  AddLog("tinyproxy.log");
  Start([&](int port) {
    files.Write("tinyproxy.conf", "Port " + std::to_string(port) + "\n" +
                                      "Listen 127.0.0.1\n"
                                      "Timeout 60\n"
                                      "MaxClients 64\n"
                                      "LogLevel Info\n"
                                      "LogFile \"" +
                                      dir + "/tinyproxy.log\"\n" + "PidFile \"" + dir +
                                      "/tinyproxy.pid\"\n" + "Allow 127.0.0.1\n" + auth);
    // -d keeps tinyproxy in the foreground, so that the child stays alive for as long as the
    // server does.
    return std::vector<std::string>{kTinyproxy, "-d", "-c", dir + "/tinyproxy.conf"};
  });
}

std::string TinyproxyPeer::Missing() {
  return MissingProgram(kTinyproxy);
}

// ---- dante -----------------------------------------------------------------

DantePeer::DantePeer(const PeerOptions& options) : PeerServer("dante", kDanted) {
  const PeerTempDir& files = Files();
  const std::string dir = Dir().string();
  // As root dante insists on an unprivileged account for its children;
  // otherwise both accounts are simply the current user.
  const Account unprivileged = RunningAsRoot() ? UnprivilegedAccount({"nobody"}) : CurrentAccount();
  const std::string privileged = RunningAsRoot() ? "root" : CurrentAccount().user;
  AddLog("danted.log");
  if (options.ipv6) ListenOnIPv6();
  // No brackets here, unlike for nginx and squid: dante's syntax gives the port separately, as in
  // "internal: ::1 port = 1080".
  const std::string self = options.ipv6 ? "::1" : "127.0.0.1";
  const std::string loopback = options.ipv6 ? "::1/128" : "127.0.0.0/8";
  const std::string any = options.ipv6 ? "::/0" : "0.0.0.0/0";
  Start([&](int port) {
    files.Write("danted.conf", "logoutput: " + dir + "/danted.log\n" + "internal: " + self +
                                   " port = " + std::to_string(port) + "\n" + "external: " + self +
                                   "\n"
                                   "clientmethod: none\n"
                                   "socksmethod: none\n"
                                   "user.privileged: " +
                                   privileged + "\n" + "user.unprivileged: " + unprivileged.user +
                                   "\n" +
                                   "client pass {\n"
                                   "  from: " +
                                   loopback + " to: " + any +
                                   "\n"
                                   "  log: error\n"
                                   "}\n"
                                   "socks pass {\n"
                                   "  from: " +
                                   loopback + " to: " + loopback +
                                   "\n"
                                   "  command: connect\n"
                                   "  log: error connect\n"
                                   "}\n"
                                   "socks block {\n"
                                   "  from: " +
                                   any + " to: " + any +
                                   "\n"
                                   "  log: error connect\n"
                                   "}\n");
    // Without -D dante does not turn into a daemon and remains the child that was started. -p
    // keeps its pid file in the temporary directory.
    return std::vector<std::string>{kDanted, "-f", dir + "/danted.conf", "-p", dir + "/danted.pid"};
  });
}

std::string DantePeer::Missing() {
  return MissingProgram(kDanted);
}

// ---- microsocks ------------------------------------------------------------

MicrosocksPeer::MicrosocksPeer(const PeerOptions& options)
    : PeerServer("microsocks", kMicrosocks), Credentials_(Complete(options.credentials)) {
  const bool auth = options.auth;
  // microsocks has no configuration file, so the port and credentials go straight into the command
  // line. What it prints ends up in the console log, which Log() includes without AddLog.
  Start([&](int port) {
    std::vector<std::string> argv{kMicrosocks, "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (auth) argv.insert(argv.end(), {"-u", Credentials_.user, "-P", Credentials_.password});
    return argv;
  });
}

std::string MicrosocksPeer::Missing() {
  return MissingProgram(kMicrosocks);
}
