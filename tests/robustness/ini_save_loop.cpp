// Saves the settings file again and again, as the desktop program's save does (every key in one
// replacement of the file), so that a test can kill it at any moment.
// Usage: ini_save_loop <file> <saves>. Save number i writes "Top" = i and a template whose length
// follows i, so that every save changes the file's size.
#include <cstdlib>
#include <iostream>
#include <string>

#include "settings/ini_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ini_save_loop <file> <saves>\n";
    return 2;
  }
  tolvanix::IniFile file(argv[1]);
  const long saves = std::strtol(argv[2], nullptr, 10);
  for (long i = 0; i < saves; ++i) {
    tolvanix::IniUpdate update;
    update.WriteBool("Tolvanix", "Minimize to tray", i % 2 != 0);
    update.WriteBool("Tolvanix", "Online on start", false);
    update.WriteBool("Tolvanix", "Minimize on start", false);
    update.WriteBool("Tolvanix", "Ident from file", false);
    update.WriteBool("Tolvanix", "Idents twice", false);
    update.WriteString("Tolvanix", "Ident Reply - OS", "WINDOWS");
    update.WriteString("Tolvanix", "Ident Reply - Username",
                       "user" + std::string(static_cast<std::size_t>(i % 200), 'x'));
    update.WriteString("Tolvanix", "Ident from file path", "");
    update.WriteString("Tolvanix", "IP", "");
    update.WriteString("Tolvanix", "Port", "113");
    update.WriteBool("Tolvanix", "IPv4", true);
    update.WriteInteger("Tolvanix", "Ident Reply Count", static_cast<std::int32_t>(i));
    update.WriteInteger("Tolvanix", "Top", static_cast<std::int32_t>(i));
    update.WriteInteger("Tolvanix", "Left", 170);
    update.WriteInteger("Tolvanix", "Width", 468);
    update.WriteInteger("Tolvanix", "Height", 234);
    file.Apply(update);
  }
  return 0;
}
