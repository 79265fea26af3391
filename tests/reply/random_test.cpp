#include "reply/random.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tolvanix {
namespace {

// The generator's state after n steps from state (the step rule written out independently).
std::uint32_t StateAfter(std::uint32_t state, std::uint64_t steps) {
  for (std::uint64_t i = 0; i < steps; ++i) state = state * 134775813u + 1u;
  return state;
}

class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAccountNameForTesting("svc.backup_01");
    SeedGenerator(0);
  }
  void TearDown() override { SetAccountNameForTesting(std::nullopt); }
};

struct ExpansionCase {
  const char* tmpl;
  const char* result;
  std::uint64_t draws;
};

TEST_F(RandomTest, WorkedExamplesFromStateZero) {
  const ExpansionCase cases[] = {
      {"+?%*", "Mm1b", 20},
      {"?+%%**", "mM16bm", 28},
      {"x+y", "xMy", 16},
      {"id$user", "idsvcbackup01", 32},
      {"!user-$user", "svc.backup_01-svcbackup01", 48},
      {"$user$user", "svcbackup01$user", 44},
      {"$USER", "$USER", 24},
      {"", "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    SeedGenerator(0);
    EXPECT_EQ(ExpandUserTemplate(c.tmpl), c.result);
    EXPECT_EQ(GeneratorState(), StateAfter(0, c.draws));
  }
}

TEST_F(RandomTest, MakeRNDStringDrawsWithoutRepeatingAPosition) {
  EXPECT_EQ(MakeRNDString(kMixedSet, 5), "97Ovk");
  EXPECT_EQ(GeneratorState(), StateAfter(0, 5));

  // Every position of a set is drawn exactly once when the whole set is asked for.
  SeedGenerator(12345);
  std::string all = MakeRNDString(kDigitSet, 10);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, "0123456789");

  const std::uint32_t before = GeneratorState();
  EXPECT_EQ(MakeRNDString(kDigitSet, 0), "");
  EXPECT_EQ(MakeRNDString(kDigitSet, -3), "");
  EXPECT_EQ(GeneratorState(), before);
  // Asking for more than the set holds stops when it runs out instead of drawing with range 0.
  EXPECT_EQ(MakeRNDString("ab", 5).size(), 2u);
}

TEST_F(RandomTest, EveryRandomTokenGetsItsOwnDraw) {
  const std::string digits = ExpandUserTemplate("%%%%%%%%%%");
  ASSERT_EQ(digits.size(), 10u);
  EXPECT_EQ(digits.find_first_not_of(kDigitSet), std::string::npos);
  EXPECT_EQ(digits, "1699225521");  // digits may repeat: each draw starts from the whole set

  SeedGenerator(7);
  const std::string mixed = ExpandUserTemplate("*+*?*%");
  ASSERT_EQ(mixed.size(), 6u);
  EXPECT_NE(kMixedSet.find(mixed[0]), std::string_view::npos);
  EXPECT_NE(kUpperCaseSet.find(mixed[1]), std::string_view::npos);
  EXPECT_NE(kLowerCaseSet.find(mixed[3]), std::string_view::npos);
  EXPECT_NE(kDigitSet.find(mixed[5]), std::string_view::npos);
  EXPECT_EQ(GeneratorState(), StateAfter(7, 4 * 7));
}

TEST_F(RandomTest, AccountTokensAreReplacedAfterTheRandomOnes) {
  // From state 31 the "?" draw of the first pass is "u", which completes "$user".
  SeedGenerator(31);
  EXPECT_EQ(ExpandUserTemplate("$?ser"), "svcbackup01");

  // "!user" is looked for after "$user" was replaced, so the reduced name can complete it.
  SetAccountNameForTesting("user1");
  EXPECT_EQ(ExpandUserTemplate("!$user"), "user11");

  // Tokens inside the account name are put in as they are.
  SetAccountNameForTesting("a+b?%*");
  EXPECT_EQ(ExpandUserTemplate("[!user]"), "[a+b?%*]");
  EXPECT_EQ(ExpandUserTemplate("[$user]"), "[ab]");

  SetAccountNameForTesting("");
  EXPECT_EQ(ExpandUserTemplate("x$user!usery"), "xy");
}

TEST(KeepAlphanumericsTest, KeepsOnlyAllowedCharactersInOrder) {
  EXPECT_EQ(KeepAlphanumerics("svc.backup_01", kMixedSet), "svcbackup01");
  EXPECT_EQ(KeepAlphanumerics("J\xFCrgen M\xFCller-2", kMixedSet), "JrgenMller2");
  EXPECT_EQ(KeepAlphanumerics("a b\tc", kMixedSet), "abc");
  EXPECT_EQ(KeepAlphanumerics("abcabc", "cb"), "bcbc");
  EXPECT_EQ(KeepAlphanumerics("", kMixedSet), "");
}

TEST(AccountNameTest, WithoutOverrideIsTheEffectiveUser) {
  SetAccountNameForTesting(std::nullopt);
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(GetLoggedOnUserName(), entry->pw_name);
}

TEST_F(RandomTest, ConcurrentDrawsAreIndivisibleSteps) {
  constexpr int kThreads = 8;
  constexpr int kDrawsEach = 20000;
  SeedGenerator(99);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kDrawsEach; ++i) DrawRandom(62);
    });
  }
  for (auto& thread : threads) thread.join();
  // A lost or repeated step would leave the generator somewhere else in its sequence.
  EXPECT_EQ(GeneratorState(), StateAfter(99, std::uint64_t{kThreads} * kDrawsEach));
}

}  // namespace
}  // namespace tolvanix
