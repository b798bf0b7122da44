#pragma once

#include <string>

/// The system's description of the error number `err` followed by
/// " (os error N)", for example "Connection refused (os error 111)".
std::string sys_error_text(int err);
