#pragma once

#include <string>

// A password typed into the URL field ("http://user:password@host/") is kept apart from the URL
// when the settings are stored.
struct TUrlPassword {
  std::string Url;       // the URL without the password
  std::string Password;  // empty when the URL carries none
};

// "http://user:pw@host/x" gives "http://user@host/x" and "pw"; a URL without a password comes
// back as it is. The URL is taken apart as the HTTP client takes it apart. Should the password
// not be found where the client would find it, the whole URL counts as the password (and the
// URL part is empty), so that it is never stored in clear.
TUrlPassword SplitUrlPassword(const std::string& url);

// A proxy given as "[protocol://][user[:password]@]host[:port]": what the client connects to and
// the login it sends the proxy apart.
struct TUrlLogin {
  std::string Url;  // without "user[:password]@"
  std::string User;
  std::string Password;
};
TUrlLogin SplitUrlLogin(const std::string& url);

// The reverse of SplitUrlPassword: the password put back after the user name. A URL that already
// has a password, or no user part to put it after, comes back unchanged; an empty URL gives the
// password itself.
std::string JoinUrlPassword(const std::string& url, const std::string& password);
