#pragma once
// Records the events of an HTTP client into an EventRecorder, one text per event:
//   "StateChange(hsResolving)", "SessionConnected", "Command(GET / HTTP/1.0)",
//   "RequestHeaderBegin", "RequestHeaderEnd", "HeaderBegin", "HeaderData(<last header line>)",
//   "HeaderEnd", "DocBegin", "DocData(<len>)", "DocEnd", "SendBegin", "SendData(<len>)",
//   "SendEnd", "LocationChange(<Location>)", "Cookie(<value>)", "SocketError",
//   "RequestDone(rqGet,0)".
// The body received is gathered too, so that a test can compare it whole.

#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "support/EventRecorder.h"

namespace support {

std::string HttpStateName(THttpClientState State);
std::string HttpRequestName(THttpRequest Kind);

struct HttpEventLog {
  EventRecorder Events;
  std::string Body;     // every OnDocData chunk, in order
  int RequestDone = 0;  // how often OnRequestDone came
};

// Installs recording handlers on every event; a test may replace single ones later.
void RecordHttpEvents(THttpCli& Client, HttpEventLog& Log);

// The events with each run of DocData(...) or SendData(...) folded into one "DocData*" or
// "SendData*": how a body is cut into chunks depends on the network.
std::vector<std::string> FoldData(const std::vector<std::string>& Events);

// Runs the blocking Get: the failure's code, 0 when it returned normally; Message gets the
// failure's text.
int GetCode(THttpCli& Client, std::string* Message = nullptr);

}  // namespace support
