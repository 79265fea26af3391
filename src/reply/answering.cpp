#include "reply/answering.h"

#include "platform/file_io.h"
#include "reply/random.h"

namespace tolvanix {

bool LastFileReply::Claim(const std::string& line, bool once_only) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Comparing and storing under one lock means two concurrent queries with the same line cannot
  // both get true.
  if (once_only && line == value_) return false;
  value_ = line;
  return true;
}

void LastFileReply::Set(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  value_ = line;
}

std::string LastFileReply::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return value_;
}

LastFileReply& ProcessLastFileReply() {
  static LastFileReply instance;
  return instance;
}

std::string ReplyFileLine0(std::string_view content) {
  const auto nul = content.find('\0');
  // Example: "ab\0cd" is cut to "ab", and "\0x" to empty, which then throws.
  if (nul != std::string_view::npos) content = content.substr(0, nul);
  if (content.empty()) throw EStringListError("List index out of bounds (0)");
  // find_first_of gives npos when there is no CR or LF, so substr keeps the whole text: "bob\r\nx"
  // gives "bob", and "bob" stays "bob".
  return std::string(content.substr(0, content.find_first_of("\r\n")));
}

std::string ReadReplyFileLine0(const std::string& path) {
  return ReplyFileLine0(platform::ReadWholeFile(path));
}

std::string QueryLogText(HostProgram program, std::string_view peer_ip, std::string_view name) {
  std::string text = program == HostProgram::Desktop ? "> Ident query by " : "Ident query by ";
  text.append(peer_ip);
  text += ": ";
  text.append(name);
  return text;
}

IdentQueryPolicy::IdentQueryPolicy(QueryHost& host, LastFileReply& last_file_reply)
    : host_(host), last_file_reply_(last_file_reply) {}

void IdentQueryPolicy::IdIdentServer1IdentQuery(const std::string& peer_ip,
                                                const SendReply& send) {
  const AnsweringSettings settings = host_.TakeAnsweringSettings();
  if (!settings.IdentFromFile) {
    StandardReply(settings, peer_ip, send);
    return;
  }
  // A read error leaves here, before Claim, so LastFileReply is untouched and nothing is logged,
  // sent or counted.
  const std::string line0 = ReadReplyFileLine0(settings.IdentFromFilePath);
  // With IdentsTwice, a line equal to the previous file reply falls back to the template: the line
  // "bob" read for two queries in a row answers the second with the expanded template.
  if (last_file_reply_.Claim(line0, settings.IdentsTwice)) {
    SendFileReply(settings, line0, peer_ip, send);
  } else {
    StandardReply(settings, peer_ip, send);
  }
}

void IdentQueryPolicy::IdIdentServer1IdentQuery(TIdIdentServer& server, TIdContext& AContext,
                                                std::int32_t AServerPort,
                                                std::int32_t AClientPort) {
  // The reference captures stay valid because send is only called within this call.
  IdIdentServer1IdentQuery(AContext.PeerIP(), [&](std::string_view os, std::string_view user) {
    server.SendUserIdReply(AContext, AServerPort, AClientPort, os, user, {});
  });
}

TIdIdentQueryEvent IdentQueryPolicy::Handler(TIdIdentServer& server) {
  return [this, &server](TIdContext& AContext, std::int32_t AServerPort,
                         std::int32_t AClientPort) {
    IdIdentServer1IdentQuery(server, AContext, AServerPort, AClientPort);
  };
}

void IdentQueryPolicy::StandardReply(const AnsweringSettings& settings,
                                     const std::string& peer_ip, const SendReply& send) {
  const std::string name = ExpandUserTemplate(settings.UserTemplate);
  const HostProgram program = host_.Program();
  host_.LogQuery(QueryLogText(program, peer_ip, name));
  send(settings.OS, name);
  host_.CountReply();
}

void IdentQueryPolicy::FileReply(const AnsweringSettings& settings, const std::string& line0,
                                 const std::string& peer_ip, const SendReply& send) {
  last_file_reply_.Set(line0);
  SendFileReply(settings, line0, peer_ip, send);
}

void IdentQueryPolicy::SendFileReply(const AnsweringSettings& settings, const std::string& name,
                                     const std::string& peer_ip, const SendReply& send) {
  // The desktop logs before sending; the service sends first, so a send that throws leaves the
  // service's query unlogged and uncounted.
  if (host_.Program() == HostProgram::Desktop) {
    host_.LogQuery(QueryLogText(HostProgram::Desktop, peer_ip, name));
    send(settings.OS, name);
    host_.CountReply();
  } else {
    send(settings.OS, name);
    host_.LogQuery(QueryLogText(HostProgram::Service, peer_ip, name));
    host_.CountReply();
  }
}

}  // namespace tolvanix
