// The query answering policy shared by both programs: which user name answers an Ident query
// (the first line of the reply file, or the expanded template), the once-only rule over
// LastFileReply, and the order of logging, replying and counting in each program.
//
// The policy reaches its program through QueryHost (take the settings, log, count) and sends
// through a callable, so that it runs the same under the real server and under test fakes;
// IdIdentServer1IdentQuery(server, context, ...) binds it to TIdIdentServer and TIdContext.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "ident/ident_server.h"
#include "platform/exception.h"

namespace tolvanix {

// The five values that each query reads.
struct AnsweringSettings {
  bool IdentFromFile = false;     // "Ident from file": answer from the reply file
  std::string IdentFromFilePath;  // "Ident from file path": the reply file
  bool IdentsTwice = false;       // "Idents twice": do not send a file line twice in a row
  std::string UserTemplate;       // "Ident Reply - Username": the user-name template
  std::string OS;                 // "Ident Reply - OS": the operating-system field
  bool operator==(const AnsweringSettings&) const = default;
};

// Which program hosts the policy; it fixes the log text and the order of the steps:
//   Desktop: log "> Ident query by <ip>: <name>", send, count (standard and file replies);
//   Service: standard reply: log "Ident query by <ip>: <name>", send, count;
//            file reply: send, log, count.
// A step that throws ends the query there: the later steps are not made.
enum class HostProgram { Desktop, Service };

// The operations a hosting program supplies. They are called on the connection's worker
// thread, several queries at once, and must not wait for the thread that switches the server.
class QueryHost {
 public:
  virtual ~QueryHost() = default;
  virtual HostProgram Program() const = 0;
  // The answering settings for this query (one complete set; the query uses only these).
  virtual AnsweringSettings TakeAnsweringSettings() = 0;
  // Records the query line (the host puts its time stamp in front).
  virtual void LogQuery(const std::string& text) = 0;
  // Counts one reply written (the service program's does nothing).
  virtual void CountReply() = 0;
};

// The user name of the last file reply; empty at start, never saved. One lock guards it, and
// the once-only comparison and the update are one step under that lock.
class LastFileReply {
 public:
  // With once_only: when line equals the stored name (byte for byte), leaves it and returns
  // false; otherwise stores line and returns true. Without once_only: stores line, true.
  bool Claim(const std::string& line, bool once_only);
  void Set(const std::string& line);
  std::string Get() const;

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

// The one LastFileReply of the process.
LastFileReply& ProcessLastFileReply();

// "List index out of bounds (%d)".
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// Line 0 of a reply file's content: the bytes before the first CR or LF, nothing trimmed; a NUL
// ends the text. Throws EStringListError "List index out of bounds (0)" when the text holds no
// line (empty, or a NUL first).
std::string ReplyFileLine0(std::string_view content);

// Reads the reply file whole (a relative path from the current directory) and gives line 0.
// Throws Exception "Cannot open file "%s". %s" (full path, system text) or EStringListError.
std::string ReadReplyFileLine0(const std::string& path);

// The query's log text for the program ("> " in front for the desktop program).
std::string QueryLogText(HostProgram program, std::string_view peer_ip, std::string_view name);

class IdentQueryPolicy {
 public:
  // Writes the USERID reply with the OS text and the user name (the connection and both ports
  // are bound in by the caller; the character set is empty).
  using SendReply = std::function<void(std::string_view os, std::string_view user)>;

  // host and last_file_reply must outlive the policy.
  explicit IdentQueryPolicy(QueryHost& host,
                            LastFileReply& last_file_reply = ProcessLastFileReply());

  // The query handler: takes the settings, then answers with StandardReply or FileReply.
  // Errors (reply file, sending, logging) leave it; after a reply-file error nothing has been
  // logged, sent or counted and LastFileReply is unchanged.
  void IdIdentServer1IdentQuery(const std::string& peer_ip, const SendReply& send);
  // The same, bound to the Ident component (the OnIdentQuery handler's body).
  void IdIdentServer1IdentQuery(TIdIdentServer& server, TIdContext& AContext,
                                std::int32_t AServerPort, std::int32_t AClientPort);
  // An OnIdentQuery handler that calls the above; server and the policy must outlive it.
  TIdIdentQueryEvent Handler(TIdIdentServer& server);

  // Answers with the expanded template.
  void StandardReply(const AnsweringSettings& settings, const std::string& peer_ip,
                     const SendReply& send);
  // Answers with line0, which first becomes LastFileReply.
  void FileReply(const AnsweringSettings& settings, const std::string& line0,
                 const std::string& peer_ip, const SendReply& send);

 private:
  // FileReply after LastFileReply was set.
  void SendFileReply(const AnsweringSettings& settings, const std::string& name,
                     const std::string& peer_ip, const SendReply& send);

  QueryHost& host_;
  LastFileReply& last_file_reply_;
};

}  // namespace tolvanix
