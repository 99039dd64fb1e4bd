/*
 * Puts the end of a failed transfer into one sentence, taking the first cause that applies: a
 * signal, a complete answer from the server or proxy, a failure whose peer is already named by the
 * subject, a SOCKS server that hung up, and last a general failure. The order matters, as a later
 * case would describe an earlier one wrongly. The helpers above name the peers and trim the
 * client's reason.
 */
#include "app/CommandLineVerdict.h"

#include <csignal>
#include <string_view>

#include "http/HttpProt.h"

namespace {

// The client's reason without the number the log shows beside it ("... (Error #10061)").
std::string Reason(const THttpCli& client) {
  std::string reason = client.ReasonPhrase();
  const std::size_t number = reason.rfind(" (Error #");
  // The suffix is cut only when the text also ends in a bracket, so a reason that goes on after
  // the number stays whole.
  if (number != std::string::npos && reason.back() == ')') reason.erase(number);
  return reason;
}

std::string Named(const char* role, const std::string& host, const std::string& port) {
  return std::string("the ") + role + " '" + host + ":" + port + "'";
}

// How an answer reached us when a proxy passed it on.
std::string Through(const THttpCli& client) {
  if (client.Proxy().empty()) return {};
  return " (through " + Named("proxy", client.ConnectHost(), client.ConnectPort()) + ")";
}

// Winsock's range of host lookup errors.
bool IsLookupError(std::uint16_t error) {
  return error >= 11001 && error <= 11004;
}

std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

}  // namespace

std::string FailureVerdict(const THttpCli& client, const TRequestOutcome& outcome,
                           const std::string& subject, bool upload) {
  if (outcome.Signal == SIGINT) return "Interrupted (Ctrl-C)";
  if (outcome.Signal == SIGTERM) return "Ended by SIGTERM";
  if (outcome.Signal != 0) return "Ended by signal " + std::to_string(outcome.Signal);
  const std::string server = Named("server", client.ServerHost(), client.ServerPort());
  const std::int32_t status = client.StatusCode();
  if (outcome.Error == 0 && outcome.StatusLineReceived) {
    const std::string answer = std::to_string(status) + " " + client.ReasonPhrase();
    // A 407 is the proxy's own answer, so the proxy is named in place of the server.
    if (status == 407 && !client.Proxy().empty())
      return Capitalised(Named("proxy", client.ConnectHost(), client.ConnectPort())) +
             " answered " + answer;
    return Capitalised(server) + " answered " + answer + Through(client);
  }
  if (!subject.empty()) {
    // The subject says it all for a name not found.
    if (IsLookupError(outcome.Error)) return subject;
    std::string reason = Reason(client);
    // The subject already tells the stage. Prefixes are removed in this order, so "SOCKS: can't
    // connect: refused" loses both and leaves "refused".
    for (const std::string_view said : {"TLS: ", "SOCKS: ", "can't connect: "}) {
      if (reason.starts_with(said)) reason.erase(0, said.size());
    }
    return subject + ": " + reason;
  }
  if (outcome.Error == httpSocksClosed)
    return "The SOCKS server '" + client.SocksServer() + ":" + client.SocksPort() +
           "' closed the connection during the negotiation";
  return std::string(upload ? "The upload to " : "The transfer from ") + server +
         " failed: " + Reason(client) + Through(client);
}
