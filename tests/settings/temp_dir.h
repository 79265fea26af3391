// A scratch directory for one test, removed with everything in it afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvanix::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tolvanix-settings-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the directory; path_ has
    // no trailing '/', which Dir() adds.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, ending in '/'.
  std::string Dir() const { return path_ + "/"; }
  // Writes in binary, replacing any existing file, and returns the file's full path.
  std::string Put(const std::string& name, const std::string& content) const {
    std::ofstream(Dir() + name, std::ios::binary) << content;
    return Dir() + name;
  }
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file unchanged; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

}  // namespace tolvanix::test
