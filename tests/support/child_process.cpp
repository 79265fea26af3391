/*
 * Implements the POSIX test helpers. TempDir makes and removes a scratch directory, and
 * ChildProcess spawns a program with its standard output and error on two pipes. The parent keeps
 * only the read ends of those pipes. Drain moves whatever they hold into out_ and err_. Wait polls
 * for the child's exit while draining, then reads to end of file, and the destructor kills and
 * reaps a child that is still running.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolvanix::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tolvanix-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX and creates the directory; path_ gets a trailing '/' so File() can
  // append a bare name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream f(File(name), std::ios::binary | std::ios::trunc);
  f << content;
}

std::optional<std::string> TempDir::Read(const std::string& name) const {
  std::ifstream f(File(name), std::ios::binary);
  // A missing or unreadable file gives nullopt, unlike an empty file, which gives an empty string.
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string TempDir::CopyExecutable(const std::string& source) const {
  // The copy keeps the source's file name and replaces a file of that name already in the
  // directory.
  std::string target = File(std::filesystem::path(source).filename().string());
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipes out of the child except where they are dup'd onto 1 and 2 below; on
  // failure pid_ stays -1 and Started() is false.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  // argv[0] is the program path itself; the char pointers point into argv_s, which must outlive
  // posix_spawn.
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  // Copies the test's environment except for names given in env, then appends env; e.g. HOME=/x
  // with env {HOME: /y} passes only HOME=/y.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto name = entry.substr(0, entry.find('='));
    if (!env.count(name)) env_s.push_back(entry);
  }
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 1 and 2 gives the child copies without close-on-exec, so only these two ends survive
  // the exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child starts with no signal blocked, whatever the test's threads block.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn takes program as a path, with no PATH search; on failure pid_ stays -1, but the
  // read ends are still kept and closed later.
  if (posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data()) == 0)
    pid_ = pid;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write ends lets reads reach end of file once the child and anything else
  // holding those ends have exited.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
  // Only a child not yet reaped is killed, and Wait then reaps it and collects its last output.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    Wait(10000);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::Signal(int signal_number) {
  // Skipped once the status is known, since the pid has been reaped and may belong to another
  // process.
  if (pid_ > 0 && !status_) kill(pid_, signal_number);
}

void ChildProcess::Drain(bool until_eof) {
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd < 0) continue;
    std::string& into = fd == &out_fd_ ? out_ : err_;
    // Each call reads at most 10000 chunks of 4096 bytes per pipe, and stdout is drained before
    // stderr.
    for (int rounds = 0; rounds < 10000; ++rounds) {
      pollfd p{*fd, POLLIN, 0};
      // Without until_eof a pipe is read only while data is ready now; with it, each read waits up
      // to a second and stops only at end of file or after a quiet second.
      if (poll(&p, 1, until_eof ? 1000 : 0) <= 0) break;
      char buf[4096];
      ssize_t n = read(*fd, buf, sizeof buf);
      // End of file or a read error closes the pipe for good, so later drains skip it.
      if (n <= 0) {
        close(*fd);
        *fd = -1;
        break;
      }
      into.append(buf, static_cast<size_t>(n));
    }
  }
}

std::optional<int> ChildProcess::Wait(int timeout_ms) {
  // A status already found is returned again, and a child that never started gives nullopt.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Draining on each pass keeps a child that writes a lot from blocking on a full pipe before it
    // exits.
    Drain(false);
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A normal exit gives its code; death by a signal gives 128 plus the signal, e.g. SIGKILL
      // (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      Drain(true);
      return status_;
    }
    // The deadline is checked only after the first poll, so a timeout of 0 still sees a child that
    // has already ended.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ChildProcess::StdOut() {
  // Takes only what is ready now, without waiting for more.
  Drain(false);
  return out_;
}

std::string ChildProcess::StdErr() {
  Drain(false);
  return err_;
}

}  // namespace tolvanix::test
