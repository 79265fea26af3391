// The service program's load of the settings file and the reply settings it shares between
// its queries.
//
// LoadSettings(socket flag) reads the file once. With the flag it first sets the binding from
// "IPv4" (default true), "IP" (default "0.0.0.0") and "Port" (default "113", strict conversion:
// a value that is not a whole number throws EConvertError "'%s' is not a valid integer value"
// and nothing after it is loaded). Then it reads the five reply settings into a new set,
// without any lock, and replaces the shared set with it under the settings lock. A missing or
// unreadable file gives every default. The port is not range-checked here; binding decides.
//
// Threads: LoadSettings and CurrentReplySettings may run on any number of threads at once;
// each copy is one complete set from one load. The binding must only be loaded while the
// server is off.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "ident/tcp_server.h"
#include "reply/answering.h"
#include "settings/ini_file.h"

namespace tolvanix {

// The service program's defaults of the five reply settings.
AnsweringSettings ServiceDefaultReplySettings();

class ServiceSettings {
 public:
  // program_directory ends in '/'; the settings file lies in it. It is the same for the run.
  explicit ServiceSettings(std::string program_directory);

  // The settings load; binding is used only with socket_flag set.
  void LoadSettings(bool socket_flag, TIdSocketHandle& binding);
  // The load of a query: the reply settings only.
  void LoadSettings();

  // A copy of the current reply settings, taken under the settings lock. Before the first load
  // they are the defaults.
  AnsweringSettings CurrentReplySettings() const;

  const std::string& ProgramDirectory() const { return program_directory_; }
  std::string SettingsFileName() const;

 private:
  void LoadReplySettings(const IniSnapshot& file);

  const std::string program_directory_;
  mutable std::mutex settings_lock_;
  AnsweringSettings reply_settings_;  // guarded by settings_lock_
};

// The service program's host operations for the answering policy: take the settings (a fresh
// load, then a copy), log through log, count nothing. settings must outlive the host.
class ServiceQueryHost : public QueryHost {
 public:
  ServiceQueryHost(ServiceSettings& settings, std::function<void(const std::string&)> log)
      : settings_(settings), log_(std::move(log)) {}

  HostProgram Program() const override { return HostProgram::Service; }
  AnsweringSettings TakeAnsweringSettings() override;
  void LogQuery(const std::string& text) override { log_(text); }
  void CountReply() override {}

 private:
  ServiceSettings& settings_;
  std::function<void(const std::string&)> log_;
};

}  // namespace tolvanix
