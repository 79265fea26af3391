#include "platform/error_text.h"

#include <cstring>

namespace tolvanix::platform {

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, in buffer or in a static string.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace tolvanix::platform
