/*
 * Serves Ident queries on each connection: DoExecute reads one line, ParseQueryLine splits it at
 * the first comma into two integers, and the two ports go to OnIdentQuery. Without a handler the
 * query gets an UNKNOWN-ERROR reply and the connection is closed. The two Send helpers format the
 * reply lines from the ports.
 */
#include "ident/ident_server.h"

#include <string>

#include "ident/str_to_int.h"

namespace tolvanix {

// UnknownError, and any value outside the three named kinds, gives UNKNOWN-ERROR.
std::string_view IdentErrorToken(IdentErrorKind kind) {
  switch (kind) {
    case IdentErrorKind::InvalidPort: return "INVALID-PORT";
    case IdentErrorKind::NoUser: return "NO-USER";
    case IdentErrorKind::HiddenUser: return "HIDDEN-USER";
    case IdentErrorKind::UnknownError: break;
  }
  return "UNKNOWN-ERROR";
}

// 113 is the Ident port.
TIdIdentServer::TIdIdentServer() { DefaultPort = 113; }

// The step calls back into this object, so the server goes off before its members do.
TIdIdentServer::~TIdIdentServer() { SetActive(false); }

void TIdIdentServer::ParseQueryLine(std::string_view line, std::int32_t& server_port,
                                    std::int32_t& client_port) {
  // Without a comma the whole line is the server part and the client part is empty, which StrToInt
  // rejects; with several commas, as in "80,x,y", everything after the first comma goes to the
  // client part and fails to convert.
  std::string_view first = line;
  std::string_view second;
  if (auto comma = line.find(','); comma != std::string_view::npos) {
    first = line.substr(0, comma);
    second = line.substr(comma + 1);
  }
  // Blanks and control bytes around each number are trimmed, so " 6193 , 23 " gives 6193 and 23.
  server_port = StrToInt(TrimControls(first));
  client_port = StrToInt(TrimControls(second));
}

bool TIdIdentServer::ServeQuery(TIdContext& AContext) {
  std::string line = AContext.ReadLn(QueryTimeOut);
  // A client that sends no line within QueryTimeOut milliseconds is disconnected without a reply.
  if (AContext.ReadLnTimedOut()) {
    AContext.Disconnect();
    return true;
  }
  std::int32_t server_port = 0;
  std::int32_t client_port = 0;
  ParseQueryLine(line, server_port, client_port);
  if (OnIdentQuery) {
    // This code does not disconnect after the handler; replying and closing are left to it.
    OnIdentQuery(AContext, server_port, client_port);
  } else {
    SendErrorReply(AContext, server_port, client_port, IdentErrorKind::UnknownError);
    AContext.Disconnect();
  }
  return true;
}

void TIdIdentServer::SendUserIdReply(TIdContext& AContext, std::int32_t AServerPort,
                                     std::int32_t AClientPort, std::string_view opsys,
                                     std::string_view user_id, std::string_view charset) {
  std::string text = std::to_string(AServerPort);
  text += ", ";
  text += std::to_string(AClientPort);
  text += " : USERID : ";
  text += opsys;
  // With a charset the opsys field becomes "<opsys>,<charset>", for example "UNIX,UTF-8".
  if (!charset.empty()) {
    text += ',';
    text += charset;
  }
  text += " : ";
  text += user_id;
  // Example: ports 6193 and 23, opsys "UNIX", user "alice" give "6193, 23 : USERID : UNIX :
  // alice".
  AContext.WriteLn(text);
}

void TIdIdentServer::SendErrorReply(TIdContext& AContext, std::int32_t AServerPort,
                                    std::int32_t AClientPort, IdentErrorKind kind) {
  std::string text = std::to_string(AServerPort);
  text += ", ";
  text += std::to_string(AClientPort);
  text += " : ERROR : ";
  text += IdentErrorToken(kind);
  AContext.WriteLn(text);
}

}  // namespace tolvanix
