// THttpCli: the steps of the timing record that follow from its state changes.

#include "http/HttpProt.h"

void THttpCli::TimingStateChanged(THttpClientState NewState) {
  using TStep = http::THttpTimingRecorder::TStep;
  switch (NewState) {
    case hsStarting: Timing_.Start(); break;
    case hsResolving: Timing_.NewConnection(Request_.RelocationCount); break;
    case hsConnecting: Timing_.Mark(TStep::LookupDone); break;
    // The connection works: the moment the socket reported it up counts.
    case hsConnected: Timing_.Mark(TStep::Connected); break;
    case hsIdle: Timing_.Mark(TStep::End); break;
    default: break;
  }
}
