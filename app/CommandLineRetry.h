#pragma once
// --retry: which failed attempts are tried again, how long the program waits before the next,
// and the wait itself, on the message loop.

#include <cstdint>
#include <string>

#include "app/ExitStatus.h"

// A failure that may pass: the network (refused, reset, timed out) or a server's 5xx other
// than 501 and 505. Never a 4xx, TLS, the local file, a usage problem or an interruption.
bool MayPassOnRetry(const TRequestOutcome& outcome, int status);

// Milliseconds before retry number `retry` (0 for the first): `fixedMs` when the user gave
// --retry-delay, else 1 s doubling each time up to 10 minutes, as curl does.
std::uint32_t RetryDelayMs(int retry, const std::uint32_t* fixedMs);

// "1 s", "0.5 s", "2 min".
std::string RetryDelayText(std::uint32_t ms);

// Waits `ms` on the thread's message loop (a timer, no busy loop). False when Ctrl-C or
// SIGTERM came first; `signal` then holds it.
bool WaitBeforeRetry(std::uint32_t ms, int& signal);
