#pragma once
// The closing line of a failed command-line transfer: what failed, in words, with the host and
// port. The log above it is the window's; this line is also all that -q shows.

#include <string>

#include "app/ExitStatus.h"

class THttpCli;

// `subject` is the transfer actions' line that names the peer of a failure before any answer
// (empty when there is none); `upload` tells a PUT.
std::string FailureVerdict(const THttpCli& client, const TRequestOutcome& outcome,
                           const std::string& subject, bool upload);
