/*
 * Implements the process-wide linear congruential generator, random-string drawing and the
 * user-name template expansion. The generator state is one atomic that is advanced by
 * compare-and-swap, and the account-name override sits behind its own mutex. ExpandUserTemplate
 * draws its random characters through MakeRNDString and DrawRandom, then looks up the account name
 * at most once.
 */
#include "reply/random.h"

#include <atomic>
#include <mutex>

#include "platform/process.h"

namespace tolvanix {
namespace {

std::atomic<std::uint32_t> g_state{0};

std::mutex g_account_mutex;
std::optional<std::string> g_account_override;  // guarded by g_account_mutex

constexpr std::uint32_t Step(std::uint32_t state) { return state * 134775813u + 1u; }

constexpr std::size_t kMaxAccountNameLength = 252;

// Replaces the first occurrence of token in text by replacement; nothing when it does not occur.
void ReplaceFirst(std::string& text, std::string_view token, std::string_view replacement) {
  const auto at = text.find(token);
  if (at != std::string::npos) text.replace(at, token.size(), replacement);
}

}  // namespace

void SeedGenerator(std::uint32_t state) { g_state.store(state); }

std::uint32_t GeneratorState() { return g_state.load(); }

std::uint32_t DrawRandom(std::uint32_t n) {
  std::uint32_t old_state = g_state.load(std::memory_order_relaxed);
  std::uint32_t new_state;
  // When the exchange fails, compare_exchange_weak reloads old_state, so the step is recomputed
  // from the value another thread stored.
  do {
    new_state = Step(old_state);
  } while (!g_state.compare_exchange_weak(old_state, new_state, std::memory_order_relaxed));
  // Takes the top 32 bits of the 64-bit product to scale the state into 0..n-1: state 2^31 with n
  // 10 gives 5.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(new_state) * n) >> 32);
}

std::string MakeRNDString(std::string_view characters, int count) {
  std::string result;
  std::string working(characters);
  for (int i = 0; i < count && !working.empty(); ++i) {
    const auto length = static_cast<std::uint32_t>(working.size());
    const std::uint32_t r = DrawRandom(length);
    // Example: with L 26, r 0 gives index 25 (the last character), and r 25 gives index 0.
    const std::size_t index = length - r - 1;  // position L - r, counted from 1
    result += working[index];
    working.erase(index, 1);
  }
  return result;
}

std::string ExpandUserTemplate(std::string_view tmpl) {
  std::string text(tmpl);
  // Each pass replaces at most one of each token, so L + 1 passes cover a template made only of
  // one token. The arguments are drawn even when no token is left, so every pass advances the
  // generator four steps.
  const std::size_t passes = tmpl.size() + 1;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    ReplaceFirst(text, "+", MakeRNDString(kUpperCaseSet, 1));
    ReplaceFirst(text, "?", MakeRNDString(kLowerCaseSet, 1));
    ReplaceFirst(text, "%", MakeRNDString(kDigitSet, 1));
    ReplaceFirst(text, "*", MakeRNDString(kMixedSet, 1));
  }
  // The account name is asked for only when a token needs it (the lookup reads the system's
  // user database). The second check comes after the first replacement, which may make one.
  std::optional<std::string> account;
  const auto account_name = [&account]() -> const std::string& {
    if (!account) account = GetLoggedOnUserName();
    return *account;
  };
  if (text.find("$user") != std::string::npos)
    ReplaceFirst(text, "$user", KeepAlphanumerics(account_name(), kMixedSet));
  if (text.find("!user") != std::string::npos) ReplaceFirst(text, "!user", account_name());
  return text;
}

std::string GetLoggedOnUserName() {
  {
    std::lock_guard<std::mutex> lock(g_account_mutex);
    // The lock is held only to copy the override, not during the system lookup.
    if (g_account_override) return *g_account_override;
  }
  std::optional<std::string> name = platform::EffectiveUserName();
  if (!name || name->size() > kMaxAccountNameLength) return {};
  return *name;
}

void SetAccountNameForTesting(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(g_account_mutex);
  g_account_override = std::move(name);
}

std::string KeepAlphanumerics(std::string_view text, std::string_view allowed) {
  std::string kept;
  for (const char c : text) {
    if (allowed.find(c) != std::string_view::npos) kept += c;
  }
  return kept;
}

}  // namespace tolvanix
