// The parts of child_process.h that Windows tests use: TempDir. ChildProcess is POSIX-only.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/child_process.h"

namespace tolvanix::test {

TempDir::TempDir() {
  char base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathA(sizeof base, base);
  // GetTempPathA returns the length without the terminator, 0 on failure, or the size it needs
  // when that exceeds the buffer; the path it gives ends in a backslash.
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
  // A name of our own, made with CreateDirectory's refusal of an existing directory.
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate = std::string(base) + "tolvanix-test-" +
                                  std::to_string(::GetCurrentProcessId()) + "-" +
                                  std::to_string(::GetTickCount() + attempt);
    if (::CreateDirectoryA(candidate.c_str(), nullptr)) {
      // path_ ends in a backslash so File() can append a bare name.
      path_ = candidate + "\\";
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream f(File(name), std::ios::binary | std::ios::trunc);
  f << content;
}

std::optional<std::string> TempDir::Read(const std::string& name) const {
  std::ifstream f(File(name), std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string TempDir::CopyExecutable(const std::string& source) const {
  std::string target = File(std::filesystem::path(source).filename().string());
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

}  // namespace tolvanix::test
