#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/vault.hpp"
#include "platform/vault_memory.hpp"
#include "support/secret_tool.hpp"

namespace talvo::testing {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::optional<std::string> read_entry(MemoryVault& vault, std::string_view name) {
  auto value = vault_read_chunked(name, vault);
  EXPECT_TRUE(value) << value.error().display_text();
  return value ? *value : std::nullopt;
}

TEST(ChunkedVault, SplitsByCharactersIntoPartsBehindACount) {
  struct Case {
    std::string value;
    std::map<std::string, std::string> entries;
  };
  const std::string a1000 = repeat("a", 1000);
  const std::string e1000 = repeat("\xC3\xA9", 1000);      // two bytes each
  const std::string k1000 = repeat("\xE3\x81\x82", 1000);  // three bytes each
  const Case cases[] = {
      {a1000, {{"k", a1000}}},
      {e1000, {{"k", e1000}}},
      {k1000, {{"k", k1000}}},
      {"", {{"k", ""}}},
      {a1000 + "b", {{"k", "talvo-parts:2"}, {"k#1", a1000}, {"k#2", "b"}}},
      {repeat("x", 2500),
       {{"k", "talvo-parts:3"}, {"k#1", repeat("x", 1000)}, {"k#2", repeat("x", 1000)}, {"k#3", repeat("x", 500)}}},
      {"talvo-parts:5", {{"k", "talvo-parts:1"}, {"k#1", "talvo-parts:5"}}},
      {e1000 + "\xC3\xA9", {{"k", "talvo-parts:2"}, {"k#1", e1000}, {"k#2", "\xC3\xA9"}}},
  };
  for (const auto& c : cases) {
    MemoryVault vault;
    ASSERT_TRUE(vault_write_chunked("k", c.value, vault));
    EXPECT_EQ(vault.entries(), c.entries) << c.value.size();
    EXPECT_EQ(read_entry(vault, "k"), c.value);
  }
}

TEST(ChunkedVault, WritesSweepStalePartsUpToTheFirstGap) {
  MemoryVault vault;
  ASSERT_TRUE(vault_write_chunked("k", repeat("x", 2500), vault));
  ASSERT_TRUE(vault_write_chunked("k", "short", vault));
  EXPECT_EQ(vault.entries(), (std::map<std::string, std::string>{{"k", "short"}}));

  ASSERT_TRUE(vault_write_chunked("k", repeat("y", 4500), vault));
  ASSERT_TRUE(vault_write_chunked("k", repeat("z", 1500), vault));
  EXPECT_EQ(vault.entries().size(), 3u);
  EXPECT_EQ(read_entry(vault, "k"), repeat("z", 1500));

  // Behind a gap the sweep stops: part 4 stays.
  ASSERT_TRUE(vault.set("k#4", "stale"));
  ASSERT_TRUE(vault_write_chunked("k", "one", vault));
  EXPECT_EQ(vault.entries(), (std::map<std::string, std::string>{{"k", "one"}, {"k#4", "stale"}}));
}

TEST(ChunkedVault, ReadsPartCountsStrictly) {
  struct Case {
    std::string main;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"talvo-parts:+2", "p1p2"},           {"talvo-parts:0", ""},
      {"talvo-parts:", "talvo-parts:"},     {"talvo-parts:-1", "talvo-parts:-1"},
      {"talvo-parts:2 ", "talvo-parts:2 "}, {"talvo-parts:x", "talvo-parts:x"},
      {"talvo-parts:+", "talvo-parts:+"},   {"talvo-parts:18446744073709551616", "talvo-parts:18446744073709551616"},
      {"talvo-parts:3", std::nullopt},  // part 3 is missing
  };
  for (const auto& c : cases) {
    MemoryVault vault;
    ASSERT_TRUE(vault.set("k", c.main));
    ASSERT_TRUE(vault.set("k#1", "p1"));
    ASSERT_TRUE(vault.set("k#2", "p2"));
    EXPECT_EQ(read_entry(vault, "k"), c.value) << c.main;
  }
  MemoryVault empty;
  EXPECT_EQ(read_entry(empty, "missing"), std::nullopt);
  EXPECT_TRUE(vault_remove_chunked("missing", empty));
}

TEST(ChunkedVault, RefusesAPartTooLongAsUtf16) {
  MemoryVault vault;
  // 281 characters outside the BMP and 719 inside make 1281 UTF-16 units.
  const std::string part = repeat("\xF0\x9F\x98\x80", 281) + repeat("a", 719);
  auto written = vault_write_chunked("k", part, vault);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display_text(),
            "keychain error: Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_TRUE(vault.entries().empty());
  EXPECT_TRUE(vault_write_chunked("k", repeat("\xF0\x9F\x98\x80", 280) + repeat("a", 720), vault));

  auto long_name = vault_get(repeat("n", 514), vault);
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().display_text(),
            "keychain error: Attribute 'user' is longer than platform limit of 513 chars");
}

TEST(ChunkedVault, AWriteFailingPartWayLeavesNoCountOverMixedParts) {
  MemoryVault vault;
  ASSERT_TRUE(vault_write_chunked("k", repeat("o", 3000), vault));
  vault.fail_when([](MemoryVault::Op op, std::string_view entry) -> std::optional<AppError> {
    if (op == MemoryVault::Op::Set && entry == "k#2") return vault_store_failure("disk full");
    return std::nullopt;
  });
  auto written = vault_write_chunked("k", repeat("n", 3000), vault);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display_text(), "keychain error: Platform secure storage failure: disk full");
  // Part 1 now holds new text and parts 2 and 3 old text: the name must read as absent.
  EXPECT_EQ(read_entry(vault, "k"), std::nullopt);

  // A failure before any part was replaced keeps the old value whole.
  MemoryVault other;
  ASSERT_TRUE(vault_write_chunked("k", repeat("o", 3000), other));
  other.fail_when([](MemoryVault::Op op, std::string_view entry) -> std::optional<AppError> {
    if (op == MemoryVault::Op::Set && entry == "k#1") return vault_store_failure("disk full");
    return std::nullopt;
  });
  EXPECT_FALSE(vault_write_chunked("k", repeat("n", 3000), other));
  EXPECT_EQ(read_entry(other, "k"), repeat("o", 3000));
}

TEST(ChunkedVault, AFailedSweepDoesNotFailAStoredValue) {
  MemoryVault vault;
  ASSERT_TRUE(vault_write_chunked("k", repeat("o", 3000), vault));
  vault.fail_when([](MemoryVault::Op op, std::string_view entry) -> std::optional<AppError> {
    if (op == MemoryVault::Op::Remove && entry == "k#1") return vault_store_failure("busy");
    return std::nullopt;
  });
  EXPECT_TRUE(vault_write_chunked("k", "fresh", vault));
  EXPECT_EQ(read_entry(vault, "k"), "fresh");
}

TEST(ChunkedVault, RemovingStopsAtTheFirstFailure) {
  MemoryVault vault;
  ASSERT_TRUE(vault_write_chunked("k", repeat("o", 2500), vault));
  vault.fail_when([](MemoryVault::Op op, std::string_view entry) -> std::optional<AppError> {
    if (op == MemoryVault::Op::Remove && entry == "k") return vault_unreachable("no session bus");
    return std::nullopt;
  });
  auto removed = vault_remove_chunked("k", vault);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().display_text(), "keychain error: Couldn't access platform secure storage: no session bus");
  EXPECT_EQ(vault.entries().size(), 4u);  // parts are left alone when the main entry stayed
}

TEST(SecretServiceVault, StoresReadsAndDeletesEntriesOthersCanFind) {
  const std::string name = "talvo-test-entry";
  ASSERT_TRUE(vault_remove_chunked(name));
  auto missing = vault_get(name);
  ASSERT_TRUE(missing) << missing.error().display_text();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_TRUE(vault_set(name, "s3cret \xC3\xA9"));
  EXPECT_EQ(*vault_get(name), "s3cret \xC3\xA9");
  EXPECT_EQ(secret_tool_lookup(name), "s3cret \xC3\xA9");
  ASSERT_TRUE(vault_set(name, ""));
  EXPECT_EQ(*vault_get(name), "");

  const std::string long_value = repeat("v", 1000) + repeat("w", 1000) + "x";
  ASSERT_TRUE(vault_write_chunked(name, long_value));
  EXPECT_EQ(secret_tool_lookup(name), "talvo-parts:3");
  EXPECT_EQ(secret_tool_lookup(name + "#2"), repeat("w", 1000));
  EXPECT_EQ(*vault_read_chunked(name), long_value);

  ASSERT_TRUE(vault_write_chunked(name, "short"));
  EXPECT_EQ(secret_tool_lookup(name + "#1"), std::nullopt);
  ASSERT_TRUE(vault_remove_chunked(name));
  EXPECT_EQ(*vault_read_chunked(name), std::nullopt);
  EXPECT_EQ(secret_tool_lookup(name), std::nullopt);
  EXPECT_TRUE(vault_delete(name));
}

}  // namespace
}  // namespace talvo::testing
