/*
 * Implements the clock functions with POSIX calls. DateTimeText drops the fraction of the second,
 * splits the moment into local fields with localtime_r, and formats them with strftime_l using an
 * LC_TIME locale made once from the environment.
 */
#include "platform/clock.h"

#include <clocale>
#include <ctime>

#include <locale.h>
#include <time.h>

namespace tolvanix::platform {
namespace {

// The LC_TIME locale of the environment, made once. Null only when not even "C" can be made,
// in which case strftime falls back to the process's global locale.
locale_t TimeLocale() {
  // A function-local static is initialized once even when several threads make the first call,
  // which gives the once-per-process lookup.
  static const locale_t locale = [] {
    locale_t made = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (made == nullptr) made = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    return made;
  }();
  return locale;
}

std::string Format(const char* format, const std::tm& tm) {
  char buffer[256];
  const locale_t locale = TimeLocale();
  const std::size_t n = locale != nullptr ? ::strftime_l(buffer, sizeof buffer, format, &tm, locale)
                                          : std::strftime(buffer, sizeof buffer, format, &tm);
  // strftime returns 0 when the text does not fit in 256 bytes, so the result is then empty.
  return std::string(buffer, n);
}

}  // namespace

std::string DateTimeText(std::chrono::system_clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const std::time_t time = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  // A moment that cannot be split into local fields gives an empty text.
  if (::localtime_r(&time, &tm) == nullptr) return {};
  if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) return Format("%x", tm);
  return Format("%x %X", tm);
}

std::string NowDateTimeText() { return DateTimeText(std::chrono::system_clock::now()); }

std::uint32_t MonotonicNanosLow32() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto nanos = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                     static_cast<std::uint64_t>(now.tv_nsec);
  // The cast keeps the low 32 bits, so the value wraps about every 4.29 seconds (2^32 ns).
  return static_cast<std::uint32_t>(nanos);
}

}  // namespace tolvanix::platform
