// The census tests run under the platform's own process entry, as the census
// does, so they link the platform's conventions (the bundle layout) with it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

int programMain(const std::vector<platform::NativeString>& args) {
  std::vector<platform::NativeString> copies = args;
  std::vector<platform::NativeChar*> argv;
  for (auto& arg : copies) argv.push_back(arg.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  ::testing::InitGoogleTest(&argc, argv.data());
  return RUN_ALL_TESTS();
}
