// A module's bitness read from its PE header, for --diagnose; cut or
// foreign headers give 0 rather than a read past the bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "version/module_file.hpp"

namespace orvale {
namespace {

std::vector<uint8_t> Module(uint16_t machine, uint32_t peAt = 0x80) {
  std::vector<uint8_t> bytes(peAt + 24, 0);
  bytes[0] = 'M', bytes[1] = 'Z';
  std::memcpy(&bytes[0x3C], &peAt, 4);
  std::memcpy(&bytes[peAt], "PE\0\0", 4);
  std::memcpy(&bytes[peAt + 4], &machine, 2);
  return bytes;
}

TEST(ModuleFile, ReadsTheMachineOfThePeHeader) {
  struct Case { const char* what; std::vector<uint8_t> bytes; int bitness; };
  std::vector<uint8_t> notMz = Module(0x8664);
  notMz[0] = 'X';
  std::vector<uint8_t> notPe = Module(0x8664);
  notPe[0x81] = 'X';
  std::vector<uint8_t> farOffset = Module(0x8664);
  const uint32_t far = 0xFFFFFFF0u;
  std::memcpy(&farOffset[0x3C], &far, 4);
  const Case table[] = {
      {"x86-64", Module(0x8664), 64},
      {"i386", Module(0x014C), 32},
      {"ARM64", Module(0xAA64), 64},
      {"another machine", Module(0x01C4), 0},
      {"no MZ", notMz, 0},
      {"no PE signature", notPe, 0},
      {"PE offset past the end", farOffset, 0},
      {"too short for the PE offset", std::vector<uint8_t>{'M', 'Z', 0, 0}, 0},
  };
  for (const Case& c : table) EXPECT_EQ(ModuleBitness(c.bytes.data(), c.bytes.size()), c.bitness) << c.what;
  // A header cut inside the machine field.
  const std::vector<uint8_t> whole = Module(0x8664);
  EXPECT_EQ(ModuleBitness(whole.data(), 0x80 + 5), 0);
  EXPECT_EQ(ModuleBitness(whole.data(), 0x80 + 6), 64);
}

}  // namespace
}  // namespace orvale
