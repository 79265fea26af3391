// The Ident (RFC 1413) server component: reads query lines, hands each well-formed one to
// OnIdentQuery, and writes USERID and ERROR reply lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ident/tcp_server.h"

namespace tolvanix {

// The four ERROR kinds of RFC 1413.
enum class IdentErrorKind { InvalidPort = 0, NoUser = 1, HiddenUser = 2, UnknownError = 3 };

std::string_view IdentErrorToken(IdentErrorKind kind);

// Called on the connection's worker once per well-formed query line; the handler answers with
// SendUserIdReply or SendErrorReply.
using TIdIdentQueryEvent =
    std::function<void(TIdContext& AContext, std::int32_t AServerPort, std::int32_t AClientPort)>;

class TIdIdentServer : public TIdCustomTCPServer {
 public:
  TIdIdentServer();
  ~TIdIdentServer() override;

  TIdIdentQueryEvent OnIdentQuery;
  int QueryTimeOut = 60000;  // milliseconds to wait for each query line

  // "<server>, <client> : USERID : <opsys>[,<charset>] : <user>" CR LF.
  void SendUserIdReply(TIdContext& AContext, std::int32_t AServerPort, std::int32_t AClientPort,
                       std::string_view opsys, std::string_view user_id,
                       std::string_view charset = {});
  // "<server>, <client> : ERROR : <token>" CR LF.
  void SendErrorReply(TIdContext& AContext, std::int32_t AServerPort, std::int32_t AClientPort,
                      IdentErrorKind kind);

  // Parses a query line into its two numbers; throws EConvertError for a line that does not
  // convert. Exposed for tests.
  static void ParseQueryLine(std::string_view line, std::int32_t& server_port,
                             std::int32_t& client_port);

 protected:
  bool DoExecute(TIdContext& AContext) override { return ServeQuery(AContext); }

 private:
  bool ServeQuery(TIdContext& AContext);
};

}  // namespace tolvanix
