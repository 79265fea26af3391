// Runs a built program for end-to-end tests: a temporary program directory holding a copy of
// the executable, and the child process started from it.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvanix::test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path, ending in '/'.
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + name; }
  void Write(const std::string& name, const std::string& content) const;
  // The file's content, or nothing when it cannot be read.
  std::optional<std::string> Read(const std::string& name) const;
  // Copies an executable into the directory (keeping its mode); returns the copy's path.
  std::string CopyExecutable(const std::string& source) const;

 private:
  std::string path_;
};

class ChildProcess {
 public:
  // Starts program with args; standard output and error are collected. Extra environment
  // variables are added to the test's own.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess();  // kills the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  void Signal(int signal_number);
  // The exit status (or 128 + signal) once the child ended within timeout_ms, else nothing.
  std::optional<int> Wait(int timeout_ms = 10000);
  // Output collected so far (complete once Wait returned a status).
  std::string StdOut();
  std::string StdErr();

 private:
  void Drain(bool until_eof);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
  std::optional<int> status_;
};

// Polls until check() holds, at most timeout_ms (a bounded loop for conditions a test waits on).
template <typename Check>
bool WaitUntil(Check check, int timeout_ms = 10000);

}  // namespace tolvanix::test

#include "support/child_process_inl.h"
