// The service log's append on a real file: given any existing file, ServiceLog keeps every
// earlier line (in order, now ended by CR LF) and adds its own line last, whether it appends in
// place or rewrites the file; a second append then adds one more line and nothing else.
// (Each run reads and writes files, so this target runs far fewer inputs per second than the
// others.)
//
// The log's file lives in a scratch directory (under /dev/shm when there is one, so that the
// flushes of a rewrite stay cheap), made once per process.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/clock.h"
#include "service/service_log.h"

namespace {

using tolvanix::fuzz::SplitLines;

// A directory for the log's file, removed when the process ends.
struct ScratchDirectory {
  ScratchDirectory() {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "tolvanix-logfuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    path = pattern + "/";
  }
  ~ScratchDirectory() { std::filesystem::remove_all(path); }
  std::string path;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

// Every line of text followed by CR LF: the reading of the normalisation's rule.
std::string Expected(std::string_view text) {
  std::string out;
  for (std::string_view line : SplitLines(text)) {
    out.append(line);
    out += "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = tolvanix::fuzz::AsText(data, size);
  const std::string normalized = Expected(content);

  static const ScratchDirectory directory;
  const auto moment = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const std::string stamp = tolvanix::platform::DateTimeText(moment);
  tolvanix::ServiceLog log(directory.path, [moment] { return moment; });
  WriteAll(log.FileName(), content);
  log.Log("first");
  const std::string once = ReadAll(log.FileName());
  FUZZ_CHECK(once == normalized + stamp + ": first\r\n");
  // The text of a line is written byte for byte, whatever it holds.
  log.Log(std::string_view("x\0y", 3));
  FUZZ_CHECK(ReadAll(log.FileName()) == once + stamp + ": x" + std::string(1, '\0') + "y\r\n");
  return 0;
}
