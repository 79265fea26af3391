// The user-name template expansion and the random generator behind its random characters.
//
// The generator is one per process: a 32-bit linear congruential generator, state 0 at start,
// step state := state * 134775813 + 1 (mod 2^32); a draw with range n makes one step and gives
// floor(state * n / 2^32). Each draw is one indivisible step across threads, so concurrent
// draws never repeat or lose a step; how the draws of concurrent expansions interleave is not
// defined. The desktop program seeds it once at start; the service program never does.
//
// Strings are byte strings; every search and comparison is exact and case-sensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanix {

// The four character sets of the random tokens, in draw order.
inline constexpr std::string_view kUpperCaseSet = "QWERTYUIOPASDFGHJKLZXCVBNM";
inline constexpr std::string_view kLowerCaseSet = "qwertyuiopasdfghjklzxcvbnm";
inline constexpr std::string_view kDigitSet = "0123456789";
inline constexpr std::string_view kMixedSet =
    "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm0123456789";

// Sets the generator's state (the desktop program's one seeding; tests).
void SeedGenerator(std::uint32_t state);
// The generator's current state (tests).
std::uint32_t GeneratorState();
// One draw with range n (n >= 1): a value from 0 to n - 1.
std::uint32_t DrawRandom(std::uint32_t n);

// count characters drawn from characters, no position drawn twice: each draw with range L (the
// characters left) takes the character at position L - r (1-based) and removes it. A count of
// 0 or less gives an empty text; the draws stop early when characters run out.
std::string MakeRNDString(std::string_view characters, int count);

// The user name of a standard reply: every "+", "?", "%" and "*" replaced by a character of the
// upper-case, lower-case, digit and mixed set, in L + 1 passes of four draws each (L = the
// template's length, 4 * (L + 1) draws in all); then the first "$user" replaced by the account
// name reduced to the mixed set, then the first "!user" by the account name as it is.
std::string ExpandUserTemplate(std::string_view tmpl);

// The name of the account the process runs as (the effective user). Empty when the system
// cannot report it, or when the name is longer than 252 characters. An override set by
// SetAccountNameForTesting takes its place.
std::string GetLoggedOnUserName();

// Makes GetLoggedOnUserName return name (tests); nothing restores the system's answer.
void SetAccountNameForTesting(std::optional<std::string> name);

// The characters of text that occur in allowed, in their order.
std::string KeepAlphanumerics(std::string_view text, std::string_view allowed);

}  // namespace tolvanix
