/*
 * Turns the service program's arguments into install, uninstall and silent flags. A flag is set
 * once any argument matches it, so repeats and the order of arguments make no difference.
 */
#include "service/switches.h"

#include <algorithm>

namespace tolvanix {

namespace {
bool IsSwitch(const std::string& arg, const char* name) {
  if (arg.empty() || (arg[0] != '/' && arg[0] != '-')) return false;
  std::string rest = arg.substr(1);
  std::string expected(name);
  return rest.size() == expected.size() &&
         std::equal(rest.begin(), rest.end(), expected.begin(), [](char a, char b) {
           // Only ASCII a to z are upper-cased, so "-Install" matches "INSTALL" while any other
           // bytes must be equal.
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
           return up(a) == up(b);
         });
}
}  // namespace

ServiceSwitches ParseServiceSwitches(const std::vector<std::string>& args) {
  ServiceSwitches s;
  for (const auto& a : args) {
    s.install = s.install || IsSwitch(a, "INSTALL");
    s.uninstall = s.uninstall || IsSwitch(a, "UNINSTALL");
    s.silent = s.silent || IsSwitch(a, "SILENT");
  }
  return s;
}

}  // namespace tolvanix
