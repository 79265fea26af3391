/*
 * Implements the clock functions with Windows calls. DateTimeText turns the system-clock moment
 * into a FILETIME, converts it to UTC fields and then to local time in the current time zone, and
 * formats date and time with the user's settings.
 */
#include <windows.h>

#include <string>

#include "platform/clock.h"

namespace tolvanix::platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME) and 1970-01-01 (the system clock).
constexpr long long kFileTimeOfUnixEpoch = 116444736000000000LL;

std::string DateText(const SYSTEMTIME& local) {
  char buffer[256];
  const int n = ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, buffer,
                                 sizeof buffer);
  // The returned count includes the terminating null, so one byte less is kept; 0 means failure
  // and gives an empty text.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n - 1)) : std::string();
}

std::string TimeText(const SYSTEMTIME& local) {
  char buffer[256];
  // No flags: the long time format, with seconds.
  const int n = ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &local, nullptr, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n - 1)) : std::string();
}

}  // namespace

std::string DateTimeText(std::chrono::system_clock::time_point t) {
  const long long ticks =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(
          t.time_since_epoch())
          .count() +
      kFileTimeOfUnixEpoch;
  // A moment before 1601 gives negative ticks, which a FILETIME cannot hold, so the text is empty.
  if (ticks < 0) return {};
  FILETIME utc;
  utc.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffLL);
  utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME utc_parts, local;
  if (!::FileTimeToSystemTime(&utc, &utc_parts)) return {};
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc_parts, &local)) return {};
  local.wMilliseconds = 0;
  if (local.wHour == 0 && local.wMinute == 0 && local.wSecond == 0) return DateText(local);
  return DateText(local) + " " + TimeText(local);
}

std::string NowDateTimeText() { return DateTimeText(std::chrono::system_clock::now()); }

std::uint32_t MonotonicNanosLow32() {
  LARGE_INTEGER counter;
  // The raw counter value is cut to its low 32 bits; when QueryPerformanceCounter fails, the
  // millisecond tick count since system start is used instead.
  if (::QueryPerformanceCounter(&counter)) return static_cast<std::uint32_t>(counter.QuadPart);
  return static_cast<std::uint32_t>(::GetTickCount());
}

}  // namespace tolvanix::platform
