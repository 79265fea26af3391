/*
 * Checks ParseServiceSwitches: install, uninstall and silent are each set when an argument is that
 * word after a "/" or "-" prefix, in any letter case and position; bare words, "--" or "\\"
 * prefixes and longer words don't count.
 */
#include <gtest/gtest.h>

#include "service/switches.h"

namespace tolvanix {
namespace {

TEST(ServiceSwitches, PrefixesCaseAndPlace) {
  const struct {
    std::vector<std::string> args;
    bool install, uninstall, silent;
  } cases[] = {
      {{}, false, false, false},
      {{"/install"}, true, false, false},
      {{"-INSTALL"}, true, false, false},
      {{"foo", "/InStAlL", "bar"}, true, false, false},
      {{"/uninstall", "-silent"}, false, true, true},
      {{"-SILENT", "/UNINSTALL", "/install"}, true, true, true},
      {{"install", "--install", "/installer", "\\install"}, false, false, false},
  };
  for (const auto& c : cases) {
    auto s = ParseServiceSwitches(c.args);
    EXPECT_EQ(s.install, c.install);
    EXPECT_EQ(s.uninstall, c.uninstall);
    EXPECT_EQ(s.silent, c.silent);
  }
}

}  // namespace
}  // namespace tolvanix
