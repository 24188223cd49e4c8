#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(Module, ExportsTheEntryPoints) {
  HMODULE module = LoadLibraryA(ORVALE_DS_NAME);
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_NE(GetProcAddress(module, "DS_Entry"), nullptr);
  EXPECT_NE(GetProcAddress(module, "Rundll_TestDS"), nullptr);
  FreeLibrary(module);
}

}  // namespace
