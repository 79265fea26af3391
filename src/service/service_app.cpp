/*
 * Wires the service's Ident server to its settings, log and answering policy. The constructor
 * builds each member from the one before it and routes the server's four events to member
 * handlers, which log or delegate to IdentQueryPolicy. ServiceStart loads the settings, including
 * the listening endpoint into the binding, before switching the server on.
 */
#include "service/service_app.h"

#include "reply/random.h"

namespace tolvanix {

TTolvanixSvc::TTolvanixSvc(std::string program_directory)
    : settings_(std::move(program_directory)),
      log_(settings_.ProgramDirectory()),
      query_host_(settings_, [this](const std::string& text) { Log(text); }),
      policy_(query_host_) {
  IdIdentServer1.Bindings.Add().Port = 113;  // address and IP version stay at their defaults
  IdIdentServer1.OnConnect = [this](TIdContext& c) { IdIdentServer1Connect(c); };
  IdIdentServer1.OnDisconnect = [this](TIdContext& c) { IdIdentServer1Disconnect(c); };
  IdIdentServer1.OnStatus = [this](void* sender, TIdStatus status, const std::string& text) {
    IdIdentServer1Status(sender, status, text);
  };
  IdIdentServer1.OnIdentQuery = [this](TIdContext& c, std::int32_t s, std::int32_t cl) {
    IdIdentServer1IdentQuery(c, s, cl);
  };
}

TTolvanixSvc::~TTolvanixSvc() { IdIdentServer1.SetActive(false); }

void TTolvanixSvc::ServiceStart() {
  LoadSettings(true);
  IdIdentServer1.SetActive(true);
  Log("Service started");
}

void TTolvanixSvc::LoadSettings(bool socket_flag) {
  // Only with socket_flag is binding 0, the one added in the constructor, passed in to receive the
  // endpoint.
  if (socket_flag)
    settings_.LoadSettings(true, IdIdentServer1.Bindings[0]);
  else
    settings_.LoadSettings();
}

void TTolvanixSvc::Log(const std::string& text) { log_.Log(text); }

std::string TTolvanixSvc::MakeRNDString(std::string_view characters, int count) {
  return tolvanix::MakeRNDString(characters, count);
}

void TTolvanixSvc::IdIdentServer1Connect(TIdContext& AContext) {
  Log("Client connected: " + AContext.PeerIP());
}

void TTolvanixSvc::IdIdentServer1Disconnect(TIdContext& AContext) {
  Log("Client disconnected: " + AContext.PeerIP());
}

void TTolvanixSvc::IdIdentServer1Status(void*, TIdStatus, const std::string& AStatusText) {
  Log("Statustext: " + AStatusText);
}

void TTolvanixSvc::IdIdentServer1IdentQuery(TIdContext& AContext, std::int32_t AServerPort,
                                            std::int32_t AClientPort) {
  // The policy's host takes the settings with a fresh load of the reply settings.
  policy_.IdIdentServer1IdentQuery(IdIdentServer1, AContext, AServerPort, AClientPort);
}

}  // namespace tolvanix
