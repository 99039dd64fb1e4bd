// Address, port and protocol resolution of the socket unit.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/WSocket.h"
#include "support/ScriptedSocketLibrary.h"

namespace {

using support::ScopedSocketLibrary;
using support::ScriptedSocketLibrary;

// The message of the ESocketException that F throws; "" when it throws none.
template <typename F>
std::string FailureOf(F f) {
  // Only ESocketException is caught here; an exception of another type leaves the helper and fails
  // the calling test. Since each expected message is non-empty, a call that wrongly succeeds
  // yields "" and shows up as a mismatch.
  try {
    f();
  } catch (const ESocketException& e) {
    return e.what();
  }
  return "";
}

// inet_addr returns the address in network byte order, so the expected values compare directly
// with what the resolver returns.
std::uint32_t Address(const char* dotted) {
  return ::inet_addr(dotted);
}

// Blanks are accepted around the address but not inside it, and each of the four groups must hold
// digits worth 0 to 255. The two long runs at the end are 2^32 and 2^32 + 1, which 32-bit
// arithmetic would turn into 0 and 1.
TEST(IsDottedAddressTest, Table) {
  struct Case {
    const char* Text;
    bool Dotted;
  } cases[] = {
      {"1.2.3.4", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {" 1.2.3.4 ", true},
      {"   10.0.0.1", true},
      {"0001.2.3.4", true},  // digits may repeat without bound
      {"256.1.1.1", false},
      {"1.2.3.256", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {".1.2.3", false},
      {"1..2.3", false},
      {"1.2.3.", false},
      {"", false},
      {"   ", false},
      {"1.2.3.4 x", false},
      {"1.2 .3.4", false},
      {"\t1.2.3.4", false},  // only the space counts as a blank
      {"1.2.3.4\t", false},
      {"a.b.c.d", false},
      {"1.2.3.-4", false},
      {"localhost", false},
      // A long run of digits must not wrap around into a small number.
      {"4294967296.1.1.1", false},
      {"1.1.1.4294967297", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDottedAddress(c.Text), c.Dotted) << '"' << c.Text << '"';
}

// Leading blanks are skipped and reading stops at the first character that is not a digit, so "12
// 3" gives 12 and "-5" stops at its sign with 0. A result of 0 therefore does not tell a real zero
// from text without a number.
TEST(ParseDecimalTest, Table) {
  struct Case {
    const char* Text;
    std::int32_t Value;
  } cases[] = {
      {"80", 80}, {"  12ab", 12}, {"8080x", 8080}, {"abc", 0},   {"", 0},
      {" ", 0},   {"0001", 1},    {"-5", 0},       {"12 3", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.Text), c.Value) << '"' << c.Text << '"';
}

TEST(WSocketResolveHostTest, DottedAddresses) {
  struct Case {
    std::string Text;
    std::uint32_t Address;
  } cases[] = {
      {"1.2.3.4", Address("1.2.3.4")},     {" 1.2.3.4 ", Address("1.2.3.4")},
      {"127.0.0.1", Address("127.0.0.1")}, {"255.255.255.255", 0xFFFFFFFFu},
      {" 255.255.255.255 ", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(WSocketResolveHost(c.Text), c.Address) << c.Text;
}

// 257 characters is one more than the longest name that is still looked up.
TEST(WSocketResolveHostTest, Failures) {
  const std::string tooLong(257, 'a');
  struct Case {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"", "WSocketResolveHost: '' Invalid Hostname."},
      {tooLong, "WSocketResolveHost: '" + tooLong + "' Invalid Hostname."},
      // Passes the dotted test, but the library reads 09 as a bad octal number.
      {"09.1.1.1", "WSocketResolveHost: '09.1.1.1' Invalid IP address."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FailureOf([&] { WSocketResolveHost(c.Text); }), c.Message) << c.Text;
}

TEST(WSocketResolveHostTest, NamesGoToTheResolverTrimmed) {
  ScriptedSocketLibrary library;
  std::vector<std::string> asked;
  std::vector<char> buffer(512);
  // The returned entry lies inside the buffer, so the buffer has to outlive each lookup. Every
  // name is recorded before it is answered, failed ones included.
  library.GetHostByName = [&](const char* name) -> hostent* {
    asked.emplace_back(name);
    if (std::string(name) == "unknown.test") {
      // The code has to be set before returning null: it is the 11001 that the exception message
      // quotes further down.
      library.WSASetLastError(platform::WSAHOST_NOT_FOUND);
      return nullptr;
    }
    support::WriteHostEntry(name, {Address("10.9.9.9"), Address("10.8.8.8")}, buffer.data(),
                            static_cast<int>(buffer.size()));
    return reinterpret_cast<hostent*>(buffer.data());
  };
  ScopedSocketLibrary scoped(library);

  const std::string notDotted[] = {"256.1.1.1", "1.2.3",  "1.2.3.4.5",  ".1.2.3",
                                   "1..2.3",    "1.2.3.", " some.host "};
  for (const std::string& text : notDotted)
    EXPECT_EQ(WSocketResolveHost(text), Address("10.9.9.9")) << text;  // the first address
  // The exact list also proves that each text caused one lookup, in order.
  EXPECT_EQ(asked, (std::vector<std::string>{"256.1.1.1", "1.2.3", "1.2.3.4.5", ".1.2.3", "1..2.3",
                                             "1.2.3.", "some.host"}));

  // The stub fails only for the name without its blank, so this error shows that the lookup was
  // trimmed while the message quotes the text as it was passed.
  EXPECT_EQ(FailureOf([] { WSocketResolveHost(" unknown.test"); }),
            "WSocketResolveHost: Cannot convert host address ' unknown.test', Error #11001");

  // 256 characters are still a host name to look up.
  asked.clear();
  WSocketResolveHost(std::string(256, 'h'));
  EXPECT_EQ(asked, std::vector<std::string>{std::string(256, 'h')});
}

// No scripted library is set up here, so the result depends on the machine mapping localhost to
// 127.0.0.1.
TEST(WSocketResolveHostTest, LocalhostThroughTheSystemResolver) {
  EXPECT_EQ(WSocketResolveHost("localhost"), Address("127.0.0.1"));
}

// A leading digit makes the port a number, read up to the first other character; anything else is
// looked up as a service name. So " 80" fails as an unknown service, while "http " is found. The
// protocol is checked even for a numeric port, and 31 nines pass the length limit but fail on
// their value.
TEST(WSocketResolvePortTest, Table) {
  struct Case {
    std::string Port;
    std::string Proto;
    int Port16;  // -1: fails
    std::string Message;
  } cases[] = {
      {"80", "tcp", 80, ""},
      {"8080x", "tcp", 8080, ""},
      {"0", "tcp", 0, ""},
      {"65535", "tcp", 65535, ""},
      {"http", "tcp", 80, ""},
      {"http ", " tcp ", 80, ""},
      {"http", "", -1, "WSocketResolvePort: Invalid Proto."},
      {" 80", "tcp", -1, "WSocketResolvePort: Cannot convert port ' 80', Error #11004"},
      {"nosuchservice", "tcp", -1,
       "WSocketResolvePort: Cannot convert port 'nosuchservice', Error #11004"},
      {"", "tcp", -1, "WSocketResolvePort: Invalid Port."},
      {std::string(32, '1'), "tcp", -1, "WSocketResolvePort: Invalid Port."},
      {"80", std::string(32, 't'), -1, "WSocketResolvePort: Invalid Proto."},
      // Beyond the port range: refused, not wrapped onto another port (65616 would be 80).
      {"65536", "tcp", -1, "WSocketResolvePort: Invalid Port."},
      {"65616", "tcp", -1, "WSocketResolvePort: Invalid Port."},
      {std::string(31, '9'), "tcp", -1, "WSocketResolvePort: Invalid Port."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("port \"" + c.Port + "\" proto \"" + c.Proto + "\"");
    // Port 0 is a valid result, so failure is marked by -1 and the test must include zero.
    if (c.Port16 >= 0) {
      EXPECT_EQ(WSocketResolvePort(c.Port, c.Proto), c.Port16);
    } else {
      EXPECT_EQ(FailureOf([&] { WSocketResolvePort(c.Port, c.Proto); }), c.Message);
    }
  }
}

// Numbers are taken as they stand, up to the first non-digit, and names are looked up trimmed.
// Unlike the port message, the one for an unknown protocol quotes the trimmed name.
TEST(WSocketResolveProtoTest, Table) {
  struct Case {
    std::string Proto;
    int Number;  // -1: fails
    std::string Message;
  } cases[] = {
      {"tcp", 6, ""},
      {"udp", 17, ""},
      {" udp ", 17, ""},
      {"17", 17, ""},
      {"6x", 6, ""},
      {"", -1, "WSocketResolveProto: Invalid Protocol."},
      {std::string(32, 'p'), -1, "WSocketResolveProto: Invalid Protocol."},
      {" nosuchproto ", -1,
       "WSocketResolveProto: Cannot convert protocol 'nosuchproto', Error #11004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("proto \"" + c.Proto + "\"");
    if (c.Number >= 0) {
      EXPECT_EQ(WSocketResolveProto(c.Proto), c.Number);
    } else {
      EXPECT_EQ(FailureOf([&] { WSocketResolveProto(c.Proto); }), c.Message);
    }
  }
}

}  // namespace
