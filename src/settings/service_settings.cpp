/*
 * Loads the service program's settings file into a socket binding and a shared set of reply
 * settings. Each load takes one IniSnapshot of the file and builds a complete AnsweringSettings
 * from it outside the lock. It then swaps the new set in under settings_lock_, so each copy from
 * CurrentReplySettings comes from a single load. ServiceQueryHost reloads the file on every query
 * before taking its copy.
 */
#include "settings/service_settings.h"

#include "settings/ini_file.h"
#include "settings/settings_keys.h"

namespace tolvanix {

AnsweringSettings ServiceDefaultReplySettings() {
  AnsweringSettings settings;
  settings.OS = keys::service_defaults::kIdentReplyOS;
  settings.UserTemplate = keys::service_defaults::kIdentReplyUsername;
  settings.IdentFromFilePath = keys::service_defaults::kIdentFromFilePath;
  settings.IdentFromFile = keys::service_defaults::kIdentFromFile;
  settings.IdentsTwice = keys::service_defaults::kIdentsTwice;
  return settings;
}

// Starting from the defaults lets a query made before any load still get a full set.
ServiceSettings::ServiceSettings(std::string program_directory)
    : program_directory_(std::move(program_directory)),
      reply_settings_(ServiceDefaultReplySettings()) {}

std::string ServiceSettings::SettingsFileName() const {
  return program_directory_ + std::string(keys::kFileName);
}

void ServiceSettings::LoadSettings(bool socket_flag, TIdSocketHandle& binding) {
  // With socket_flag set, a bad "Port" throws from ReadPort before LoadReplySettings runs, so the
  // shared reply settings keep their previous values.
  const IniSnapshot file = IniFile(SettingsFileName()).Read();  // the file is closed again here
  if (socket_flag) {
    namespace defaults = keys::service_defaults;
    const bool ipv4 = file.ReadBool(keys::kSection, keys::kIPv4, defaults::kIPv4);
    binding.SetIPVersion(ipv4 ? Id_IPv4 : Id_IPv6);
    binding.IP = file.ReadString(keys::kSection, keys::kIP, defaults::kIP);
    binding.Port = file.ReadPort(keys::kSection, keys::kPort, defaults::kPort);
  }
  LoadReplySettings(file);
}

void ServiceSettings::LoadSettings() {
  LoadReplySettings(IniFile(SettingsFileName()).Read());
}

void ServiceSettings::LoadReplySettings(const IniSnapshot& file) {
  namespace defaults = keys::service_defaults;
  AnsweringSettings loaded;
  loaded.OS = file.ReadString(keys::kSection, keys::kIdentReplyOS, defaults::kIdentReplyOS);
  loaded.UserTemplate =
      file.ReadString(keys::kSection, keys::kIdentReplyUsername, defaults::kIdentReplyUsername);
  loaded.IdentFromFilePath =
      file.ReadString(keys::kSection, keys::kIdentFromFilePath, defaults::kIdentFromFilePath);
  loaded.IdentFromFile = file.ReadBool(keys::kSection, keys::kIdentFromFile,
                                       defaults::kIdentFromFile);
  loaded.IdentsTwice = file.ReadBool(keys::kSection, keys::kIdentsTwice, defaults::kIdentsTwice);
  // Only the move happens under the lock, so reading the file never blocks callers of
  // CurrentReplySettings.
  std::lock_guard<std::mutex> lock(settings_lock_);
  reply_settings_ = std::move(loaded);
}

AnsweringSettings ServiceSettings::CurrentReplySettings() const {
  std::lock_guard<std::mutex> lock(settings_lock_);
  return reply_settings_;
}

AnsweringSettings ServiceQueryHost::TakeAnsweringSettings() {
  // Another thread's load may land between these two calls; the copy is still one whole set,
  // possibly from that load.
  settings_.LoadSettings();
  return settings_.CurrentReplySettings();
}

}  // namespace tolvanix
