// The service program's service object: one Ident server, its settings and its log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ident/ident_server.h"
#include "reply/answering.h"
#include "service/service_log.h"
#include "settings/service_settings.h"

namespace tolvanix {

class TTolvanixSvc {
 public:
  static constexpr const char* kServiceName = "TolvanixSvc";
  static constexpr const char* kDisplayName = "Tolvanix Service";

  // program_directory ends in '/'; the settings file and the log lie in it.
  explicit TTolvanixSvc(std::string program_directory);
  // Switches the server off: listening ends and open connections are closed.
  ~TTolvanixSvc();

  // The start step: LoadSettings(true), switch the server on, Log "Service started". Errors
  // leave it (the caller reports them and the service does not start).
  void ServiceStart();
  // Reads the settings file; with socket_flag also the listening endpoint into the binding.
  void LoadSettings(bool socket_flag);
  // Appends one time-stamped line to ServiceLog.log.
  void Log(const std::string& text);
  std::string MakeRNDString(std::string_view characters, int count);

  // Handlers of IdIdentServer1's events.
  void IdIdentServer1Connect(TIdContext& AContext);
  void IdIdentServer1Disconnect(TIdContext& AContext);
  void IdIdentServer1Status(void* ASender, TIdStatus AStatus, const std::string& AStatusText);
  void IdIdentServer1IdentQuery(TIdContext& AContext, std::int32_t AServerPort,
                                std::int32_t AClientPort);

  ServiceSettings& Settings() { return settings_; }

 private:
  ServiceSettings settings_;
  ServiceLog log_;
  ServiceQueryHost query_host_;
  IdentQueryPolicy policy_;

 public:
  // Declared last so that it goes first: no handler runs once the members above are gone.
  TIdIdentServer IdIdentServer1;
};

}  // namespace tolvanix
