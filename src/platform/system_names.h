#pragma once

#include <string>

namespace vorn::platform {

// This computer's name; "localhost" when the system has none to give.
std::string ComputerName();

// The account name of the user the process runs as. On Linux, the numeric id
// when the account has no entry in the user database (as in many containers).
std::string UserName();

}  // namespace vorn::platform
