/*
 * Turns what an HTTP client does during a request into a list of short texts that a test can
 * compare. RecordHttpEvents hangs a handler on the client's events, and each handler adds one text
 * to the shared log, in the order in which the client calls them. FoldData then makes such a list
 * independent of chunk sizes, and GetCode turns the outcome of a blocking Get into a number.
 */
#include "support/HttpEvents.h"

namespace support {

std::string HttpStateName(THttpClientState State) {
  switch (State) {
    case hsIdle: return "hsIdle";
    case hsStarting: return "hsStarting";
    case hsConnected: return "hsConnected";
    case hsResolving: return "hsResolving";
    case hsConnecting: return "hsConnecting";
    case hsAwaitingHeader: return "hsAwaitingHeader";
    case hsReceivingBody: return "hsReceivingBody";
    case hsAborting: return "hsAborting";
  }
  // Reached for a value outside the listed states, so a bad cast shows up in the log as text.
  return "hs?";
}

std::string HttpRequestName(THttpRequest Kind) {
  switch (Kind) {
    case rqNone: return "rqNone";
    case rqGet: return "rqGet";
    case rqPost: return "rqPost";
    case rqHead: return "rqHead";
    case rqPut: return "rqPut";
  }
  return "rq?";
}

// The handlers keep references to Log, not copies, so Log must outlive the client's last event.
void RecordHttpEvents(THttpCli& C, HttpEventLog& Log) {
  EventRecorder& R = Log.Events;
  C.OnStateChange = [&R](THttpCli* S) { R.Record("StateChange(", HttpStateName(S->State()), ")"); };
  C.OnSessionConnected = [&R](THttpCli*) { R.Add("SessionConnected"); };
  C.OnCommand = [&R](THttpCli*, std::string& Line) { R.Record("Command(", Line, ")"); };
  C.OnRequestHeaderBegin = [&R](THttpCli*) { R.Add("RequestHeaderBegin"); };
  C.OnRequestHeaderEnd = [&R](THttpCli*) { R.Add("RequestHeaderEnd"); };
  C.OnHeaderBegin = [&R](THttpCli*) { R.Add("HeaderBegin"); };
  C.OnHeaderData = [&R](THttpCli* S) {
    const auto& H = S->ResponseHeaders();
    R.Record("HeaderData(", H.Count() > 0 ? H[H.Count() - 1] : std::string(), ")");
  };
  C.OnHeaderEnd = [&R](THttpCli*) { R.Add("HeaderEnd"); };
  C.OnDocBegin = [&R](THttpCli*) { R.Add("DocBegin"); };
  C.OnDocData = [&Log](THttpCli*, const void* Buffer, std::int32_t Len) {
    Log.Events.Record("DocData(", Len, ")");
    Log.Body.append(static_cast<const char*>(Buffer), static_cast<std::size_t>(Len));
  };
  C.OnDocEnd = [&R](THttpCli*) { R.Add("DocEnd"); };
  C.OnSendBegin = [&R](THttpCli*) { R.Add("SendBegin"); };
  C.OnSendData = [&R](THttpCli*, const void*, std::int32_t Len) {
    R.Record("SendData(", Len, ")");
  };
  C.OnSendEnd = [&R](THttpCli*) { R.Add("SendEnd"); };
  C.OnLocationChange = [&R](THttpCli* S) { R.Record("LocationChange(", S->Location(), ")"); };
  C.OnCookie = [&R](THttpCli*, const std::string& Data, bool&) { R.Record("Cookie(", Data, ")"); };
  C.OnSocketError = [&R](THttpCli*) { R.Add("SocketError"); };
  C.OnRequestDone = [&Log](THttpCli*, THttpRequest Kind, std::uint16_t Error) {
    ++Log.RequestDone;
    Log.Events.Record("RequestDone(", HttpRequestName(Kind), ",", Error, ")");
  };
}

// DocBegin, DocData(5), DocData(7), DocEnd becomes DocBegin, DocData*, DocEnd.
std::vector<std::string> FoldData(const std::vector<std::string>& Events) {
  std::vector<std::string> Out;
  for (const std::string& E : Events) {
    std::string Item = E;
    if (E.rfind("DocData(", 0) == 0)
      Item = "DocData*";
    else if (E.rfind("SendData(", 0) == 0)
      Item = "SendData*";
    // Only neighbours are merged: another event between two chunks leaves two starred entries, so
    // the order of events stays visible.
    if (Item.back() == '*' && !Out.empty() && Out.back() == Item) continue;
    Out.push_back(Item);
  }
  return Out;
}

// Only EHttpException becomes a code; other exceptions pass through to the test. Message is left
// untouched on success.
int GetCode(THttpCli& Client, std::string* Message) {
  try {
    Client.Get();
    return 0;
  } catch (const EHttpException& E) {
    if (Message) *Message = E.what();
    return E.ErrorCode();
  }
}

}  // namespace support
