/*
 * Tables pin the text given for Winsock error numbers and the numbers that system and resolver
 * errors turn into. Numbers outside the known set share one fallback text.
 */
#include <gtest/gtest.h>

#include "platform/PosixSocketLibrary.h"

using namespace platform;

TEST(WinsockErrorText, KnownAndUnknownNumbers) {
  struct Case {
    int n;
    const char* text;
  } cases[] = {
      {0, "No Error"},
      {10061, "Connection refused"},
      {11004, "No Data"},
      {10001, "Not a WinSock error"},
      {-1, "Not a WinSock error"},
      {10054, "Connection reset by peer"},
      {10058, "Can't send after socket shutdown"},
      {10093, "WinSock not initialized"},
      {11001, "Host not found"},
      {10072, "Not a WinSock error"},
  };
  // 10072 lies between numbers that have texts, so a range check alone would not pass.
  for (const auto& c : cases) EXPECT_EQ(WinsockErrorText(c.n), c.text) << c.n;
}

TEST(ErrorMapping, SystemErrorsMapToThePlatformNumbers) {
  struct Case {
    int err;
    int expected;
  } cases[] = {
      {ECONNREFUSED, 10061},
      {ECONNRESET, 10054},
      {EWOULDBLOCK, 10035},
      {EINPROGRESS, 10035},
      {ETIMEDOUT, 10060},
      {ENETUNREACH, 10051},
      {EHOSTUNREACH, 10065},
      {ENOTCONN, 10057},
      {EPIPE, 10053},
      {EADDRINUSE, 10048},
      {0, 0},
  };
  // EWOULDBLOCK and EINPROGRESS both become 10035, so the mapping cannot be reversed; 0 stays 0.
  for (const auto& c : cases) EXPECT_EQ(MapErrno(c.err), c.expected) << c.err;
  EXPECT_EQ(MapResolverError(EAI_NONAME, 0), 11001);
  EXPECT_EQ(MapResolverError(EAI_AGAIN, 0), 11002);
  EXPECT_EQ(MapResolverError(EAI_FAIL, 0), 11003);
  EXPECT_EQ(MapResolverError(EAI_NODATA, 0), 11004);
}
