#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "shell/shared_assets.hpp"

namespace talvo {
namespace {

std::optional<std::string> load_known(const std::string& path) {
  if (path == "/assets/app-1.js") return std::string(1024, 'x');
  return std::nullopt;
}

TEST(SharedAssets, AFloodOfUnknownNamesLeavesNothingBehind) {
  SharedAssets cache;
  const auto kept = cache.get("/assets/app-1.js", false, [] { return load_known("/assets/app-1.js"); });
  ASSERT_TRUE(kept);
  const std::size_t before = cache.size();
  // Several threads at once, as kept-alive connections would ask, each name new and long.
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t) {
    askers.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string name = "/assets/" + std::to_string(t) + "-" + std::to_string(i) + std::string(2000, 'n');
        for (const bool brotli : {false, true}) EXPECT_FALSE(cache.get(name, brotli, [&] { return load_known(name); }));
      }
    });
  }
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(cache.size(), before);
  // The same unknown name asked again and again leaves nothing either.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(cache.get("/assets/missing.js", true, [] { return load_known("x"); }));
  EXPECT_EQ(cache.size(), before);
}

TEST(SharedAssets, AFileIsLoadedOnceWhileAnyAnswerHoldsItAndKeepsOneSlotPerForm) {
  SharedAssets cache;
  int loads = 0;
  const auto load = [&] {
    ++loads;
    return load_known("/assets/app-1.js");
  };
  auto first = cache.get("/assets/app-1.js", false, load);
  auto second = cache.get("/assets/app-1.js", false, load);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(loads, 1);
  first.reset();
  second.reset();
  // Let go by every answer, it is loaded anew, in the same slot.
  EXPECT_TRUE(cache.get("/assets/app-1.js", false, load));
  EXPECT_EQ(loads, 2);
  EXPECT_TRUE(cache.get("/assets/app-1.js", true, load));
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace talvo
