#pragma once
// What a failure says, for the places that turn any exception into a reason for the user.

#include <string>
#include <string_view>

namespace platform {

// Call only inside a catch block: the message of the exception being handled, or `fallback`
// when it has none (an empty message, or an exception that is no std::exception).
std::string CurrentExceptionText(std::string_view fallback = {});

}  // namespace platform
