// The version record of TolvanixSvc.exe, as Windows shows it in the file's properties.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

// The executable is looked up next to the running test program.
TEST(VersionResourceTest, TolvanixSvcCarriesItsVersionRecord) {
  const std::string exe = tolvanix::platform::ProgramDirectory() + "TolvanixSvc.exe";
  DWORD ignored = 0;
  // A size of 0 means the file is missing or carries no version record.
  const DWORD size = ::GetFileVersionInfoSizeA(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << exe;
  std::vector<char> data(size);
  ASSERT_TRUE(::GetFileVersionInfoA(exe.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path "\\" yields the fixed, numeric part of the record.
  ASSERT_TRUE(::VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG takes the low word first, so the higher version number goes second.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 2));   // 2.0
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(28, 0));  // .0.28
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);

  const struct {
    const char* name;
    const char* value;
  } strings[] = {
      {"FileVersion", "2.0.0.28"},        {"ProductVersion", "1.0.0.0"},
      {"ProductName", "Tolvanix Service"}, {"InternalName", "TolvanixSvc"},
      {"CompanyName", "Vantrell"},         {"FileDescription", "NT Service for Tolvanix"},
  };
  for (const auto& s : strings) {
    SCOPED_TRACE(s.name);
    char* value = nullptr;
    // The key names one string table; VerQueryValueA fails if the record declares a different one.
    const std::string key = std::string("\\StringFileInfo\\040904E4\\") + s.name;
    ASSERT_TRUE(
        ::VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_STREQ(value, s.value);
  }
}

}  // namespace
