// The error type of the whole system: every failure is an exception that carries the message
// text shown to the user or written to the log. Modules derive their own kinds from it.
#pragma once

#include <stdexcept>
#include <string>

namespace tolvanix {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A text that does not convert to a number ("'%s' is not a valid integer value").
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace tolvanix
