// The socket component's asynchronous host lookup, through the system resolver and
// through a scripted library that controls when and how replies arrive.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "net/WSocket.h"
#include "support/EventRecorder.h"
#include "support/Pump.h"
#include "support/ScriptedSocketLibrary.h"
#include "support/SocketEvents.h"

namespace {

using support::EventRecorder;
using support::PumpPending;
using support::PumpUntil;
using support::ScopedSocketLibrary;
using support::ScriptedSocketLibrary;
using Events = std::vector<std::string>;
using Strings = std::vector<std::string>;

// Starts lookups on a TWSocket and compares the events it raises, kept as strings in rec, with
// DnsResult and DnsResultList. Tests that need control over the reply create a ScriptedLookups,
// which records each request and lets the test fill that request's buffer and post the answer to
// its window. A posted answer reaches the socket only when messages are pumped, so these tests run
// in the order DnsLookup, Answer, PumpPending, check. Where a test checks events without pumping,
// it also proves that they were raised inside the call itself.
class WSocketLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { support::RecordSocketEvents(*sock, rec); }
  void TearDown() override {
    // Members are destroyed in reverse order, rec before sock, so the socket is ended here while
    // the recorder its handlers write to still exists. Pumping afterwards keeps leftover messages
    // out of the next test.
    sock.reset();
    PumpPending();
  }

  std::unique_ptr<TWSocket> sock = std::make_unique<TWSocket>();
  EventRecorder rec;
};

// A library whose lookups answer only when the test says so.
class ScriptedLookups {
 public:
  // One recorded call. Name is a copy and outlives the call; Buffer is the caller's own memory,
  // merely pointed to.
  struct Request {
    platform::HWND Window;
    platform::UINT Message;
    std::string Name;
    char* Buffer;
    int Length;
    platform::HANDLE Handle;
  };

  // Both hooks capture this, so the object must stay where it was built and not be copied.
  ScriptedLookups() {
    library.AsyncGetAddrInfo = [this](platform::HWND w, platform::UINT m, const char* name,
                                      char* buffer, int length) -> platform::HANDLE {
      // Handles count up from 101, so none is 0, the value that stands for a lookup that did not
      // start.
      requests.push_back({w, m, name, buffer, length, ++lastHandle});
      // The hook gets a reference into requests, so it must not start another lookup: growing the
      // vector could invalidate it.
      if (beforeReturn) beforeReturn(requests.back());
      return lastHandle;
    };
    library.CancelAsyncRequest = [this](platform::HANDLE h) {
      // The request stays in requests, so a test can still answer a cancelled lookup.
      cancelled.push_back(h);
      return 0;
    };
  }

  // Fills the request's buffer and posts its reply, as the library does.
  static void Answer(const Request& r, const std::vector<const char*>& addresses,
                     unsigned error = 0) {
    const std::vector<std::string> list(addresses.begin(), addresses.end());
    // On an error the buffer is left untouched and the code travels in the message alone.
    if (error == 0) support::WriteAddrInfo(r.Name.c_str(), list, r.Buffer, r.Length);
    platform::PostMessage(r.Window, r.Message, r.Handle,
                          platform::MakeSelectReply(static_cast<unsigned>(r.Length), error));
  }

  ScriptedSocketLibrary library;
  // Declared after library, so it is destroyed first, while the library it refers to still exists.
  ScopedSocketLibrary scoped{library};
  std::vector<Request> requests;
  std::vector<platform::HANDLE> cancelled;
  platform::HANDLE lastHandle = 100;
  std::function<void(const Request&)> beforeReturn;
};

TEST_F(WSocketLookupTest, DottedAddressEndsInsideDnsLookup) {
  sock->DnsLookup("10.0.0.1");
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"}));
  EXPECT_EQ(sock->DnsResult(), "10.0.0.1");
  // A dotted address sets only DnsResult; the list stays empty.
  EXPECT_TRUE(sock->DnsResultList().empty());
}

TEST_F(WSocketLookupTest, EmptyHost) {
  sock->DnsLookup("");
  EXPECT_EQ(rec.Take(), (Events{"Error(0)", "DnsLookupDone(10022)"}));
  // Without an OnError handler the same failure is thrown instead, and DnsLookupDone is not raised
  // either, as the final check shows.
  sock->OnError = nullptr;
  try {
    sock->DnsLookup("");
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "DNS lookup: invalid host name.");
  }
  EXPECT_TRUE(rec.Empty());
}

TEST_F(WSocketLookupTest, LocalhostThroughTheSystemResolver) {
  sock->DnsLookup("localhost");
  EXPECT_TRUE(rec.Empty());
  EXPECT_EQ(sock->DnsResult(), "");
  ASSERT_TRUE(PumpUntil([&] { return !rec.Empty(); }));
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"}));
  // Many hosts files give localhost ::1 as well, which the resolver may put first.
  const Strings& list = sock->DnsResultList();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(sock->DnsResult(), list.front());
  EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
}

TEST_F(WSocketLookupTest, CancelledLookup) {
  sock->CancelDnsLookup();  // none pending
  EXPECT_TRUE(rec.Empty());
  sock->DnsLookup("localhost");
  sock->CancelDnsLookup();
  // The cancel raises the event itself, with 10004 (WSAEINTR); no message has to be pumped.
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(10004)"}));
  sock->CancelDnsLookup();
  EXPECT_TRUE(rec.Empty());
  // Abort ends a pending lookup the same way.
  sock->DnsLookup("localhost");
  sock->Abort();
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(10004)"}));
}

TEST_F(WSocketLookupTest, SeveralAddressesInTheLibrarysOrder) {
  ScriptedLookups lookups;
  sock->DnsLookup("multi.test");
  ASSERT_EQ(lookups.requests.size(), 1u);
  EXPECT_EQ(lookups.requests[0].Name, "multi.test");
  // Deliberately unsorted, so any reordering by the component would show.
  ScriptedLookups::Answer(lookups.requests[0], {"10.3.3.3", "10.1.1.1", "10.2.2.2"});
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"}));
  EXPECT_EQ(sock->DnsResultList(), (Strings{"10.3.3.3", "10.1.1.1", "10.2.2.2"}));
  EXPECT_EQ(sock->DnsResult(), "10.3.3.3");
  // Kept across a close, cleared by the next lookup.
  sock->Close();
  EXPECT_EQ(sock->DnsResult(), "10.3.3.3");
  sock->DnsLookup("other.test");
  EXPECT_EQ(sock->DnsResult(), "");
  EXPECT_TRUE(sock->DnsResultList().empty());
}

TEST_F(WSocketLookupTest, FailedLookupReportsItsError) {
  ScriptedLookups lookups;
  // Resolved without the library, so unknown.test below is still requests[0].
  sock->DnsLookup("10.0.0.9");  // leaves a result behind
  rec.Clear();
  sock->DnsLookup("unknown.test");
  ScriptedLookups::Answer(lookups.requests[0], {}, platform::WSAHOST_NOT_FOUND);
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(11001)"}));
  EXPECT_EQ(sock->DnsResult(), "");
  EXPECT_TRUE(sock->DnsResultList().empty());
}

TEST_F(WSocketLookupTest, SuccessWithoutAnAddressIsNoData) {
  ScriptedLookups lookups;
  sock->DnsLookup("empty.test");
  // Error 0 with an empty list: the library reports success, and the socket turns it into 11004
  // (WSANO_DATA).
  ScriptedLookups::Answer(lookups.requests[0], {});
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(11004)"}));
  EXPECT_EQ(sock->DnsResult(), "");
}

TEST_F(WSocketLookupTest, ASecondLookupReplacesThePendingOneSilently) {
  ScriptedLookups lookups;
  sock->DnsLookup("first.test");
  sock->DnsLookup("second.test");
  EXPECT_TRUE(rec.Empty());
  ASSERT_EQ(lookups.requests.size(), 2u);
  EXPECT_EQ(lookups.cancelled, std::vector<platform::HANDLE>{lookups.requests[0].Handle});
  // Even a late reply of the first one is not taken for the second.
  ScriptedLookups::Answer(lookups.requests[0], {"10.0.0.1"});
  ScriptedLookups::Answer(lookups.requests[1], {"10.0.0.2"});
  PumpPending();
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"}));
  EXPECT_EQ(sock->DnsResult(), "10.0.0.2");
}

TEST_F(WSocketLookupTest, AReplyThatOvertakesItsHandleIsReplayed) {
  ScriptedLookups lookups;
  lookups.beforeReturn = [](const ScriptedLookups::Request& r) {
    // The reply is handled before the component has recorded the lookup's handle.
    support::WriteAddrInfo(r.Name.c_str(), {"10.7.7.7"}, r.Buffer, r.Length);
    // DispatchMessage runs the window procedure at once, unlike the PostMessage in Answer, so the
    // reply comes in while AsyncGetAddrInfo has yet to return its handle.
    platform::DispatchMessage(
        platform::MSG{r.Window, r.Message, r.Handle, platform::MakeSelectReply(0, 0)});
  };
  sock->DnsLookup("early.test");
  EXPECT_EQ(rec.Take(), (Events{"DnsLookupDone(0)"}));
  EXPECT_EQ(sock->DnsResult(), "10.7.7.7");
  // A replay that was also left in the queue would raise a second event here.
  PumpPending();
  EXPECT_TRUE(rec.Empty());
}

TEST_F(WSocketLookupTest, ALookupThatCannotStartIsReported) {
  ScriptedSocketLibrary library;
  ScopedSocketLibrary scoped(library);
  library.AsyncGetAddrInfo = [&](platform::HWND, platform::UINT, const char*, char*,
                                 int) -> platform::HANDLE {
    // The handle 0 says only that the start failed; the reason, 10055, is left as the last error
    // and turns up in the exception text below.
    library.WSASetLastError(platform::WSAENOBUFS);
    return 0;
  };
  sock->DnsLookup("any.test");
  // Unlike the empty host, a failed start raises no DnsLookupDone.
  EXPECT_EQ(rec.Take(), (Events{"Error(0)"}));
  sock->OnError = nullptr;
  try {
    sock->DnsLookup("any.test");
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "any.test: can't start DNS lookup, error #10055");
  }
}

TEST_F(WSocketLookupTest, ACancelTheLibraryRefusesIsReported) {
  ScriptedLookups lookups;
  lookups.library.CancelAsyncRequest = [&](platform::HANDLE) {
    return lookups.library.Fail(platform::WSAEINVAL);
  };
  sock->DnsLookup("x.test");
  sock->CancelDnsLookup();
  // The refusal's error takes the place of DnsLookupDone(10004), yet the lookup is dropped all the
  // same, so the second cancel finds nothing to do.
  EXPECT_EQ(rec.Take(), (Events{"Error(10022)"}));
  sock->CancelDnsLookup();  // no longer pending
  EXPECT_TRUE(rec.Empty());
}

}  // namespace
