// Time as the system shows and uses it: the date-time text of log lines, and a fast-moving
// counter for seeding the random generator.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvanix::platform {

// The local date and time of t as text: the short date ("%x") and the long time ("%X") of the
// LC_TIME locale taken from the environment (LC_ALL, LC_TIME, LANG; the "C" locale when the
// named one is not installed), joined by one blank. When the hours, minutes and seconds are all
// zero, whatever the fraction of the second, the date alone with no blank after it.
// Safe on any thread; the environment's locale is looked up once per process.
// On Windows: the short date and the long time format of the user's regional settings
// (GetDateFormatA, GetTimeFormatA), with the same joining.
std::string DateTimeText(std::chrono::system_clock::time_point t);

// DateTimeText of the current moment.
std::string NowDateTimeText();

// The low 32 bits of CLOCK_MONOTONIC in nanoseconds. On Windows: the low 32 bits of the
// performance counter (QueryPerformanceCounter), or the millisecond tick count where the counter
// is not available.
std::uint32_t MonotonicNanosLow32();

}  // namespace tolvanix::platform
