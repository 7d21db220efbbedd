/*
 * Pins the texts and structure of the store's error values: the display message, the debug form
 * and the list of causes, and how an error joins a platform error chain. Each value is built
 * through its factory function and compared with exact strings, so a change of wording fails here.
 */
#include "store/error.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace quorvex::store {
namespace {

TEST(StoreErrorTest, DisplayTexts) {
  struct Case {
    StoreError error;
    std::string text;
  };
  // The Io case has an empty path, which leaves nothing between "at" and the colon.
  const Case cases[] = {
      {StoreError::not_found(), "key not found"},
      {StoreError::corruption("snapshot", "a/b", "x"), "corrupt snapshot at a/b: x"},
      {StoreError::codec("wal-encode", "record exceeds 4GiB"),
       "codec error during wal-encode: record exceeds 4GiB"},
      {StoreError::snapshot_inconsistent("manifest references f but it's missing from backend"),
       "snapshot inconsistent: manifest references f but it's missing from backend"},
      {StoreError::already_open("/d/LOCK"),
       "store already opened by another process (lockfile present at /d/LOCK)"},
      {StoreError::shut_down(), "store has been shut down"},
      {StoreError::io("", platform::IoError::from_errno(ENOENT)),
       "io error at : No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(StoreErrorTest, OnlyIoHasACause) {
  auto io = StoreError::io("p", platform::IoError::custom(EINVAL, "bad path"));
  EXPECT_EQ(io.causes(), std::vector<std::string>{"bad path"});
  // The chain runs from the outermost context to the innermost cause. The cause shows twice, once
  // inside the Io message and once as its own entry.
  platform::Error chain = platform::Error(io).context("open local backend");
  EXPECT_EQ(chain.chain(), (std::vector<std::string>{"open local backend",
                                                     "io error at p: bad path", "bad path"}));
  EXPECT_TRUE(StoreError::snapshot_inconsistent("x").causes().empty());
  EXPECT_TRUE(StoreError::corruption("wal", "p", "x").causes().empty());
}

TEST(StoreErrorTest, PathsShowInvalidUtf8AsReplacement) {
  // The byte 0xFF never occurs in UTF-8 and is shown as U+FFFD, encoded EF BF BD. The literals are
  // split because a hex escape would take the following b as another digit.
  EXPECT_EQ(StoreError::corruption("wal",
                                   "a\xFF"
                                   "b",
                                   "x")
                .message(),
            "corrupt wal at a\xEF\xBF\xBD"
            "b: x");
}

// Variants with several parts print them as named fields, one with a single part prints it in
// parentheses, and one without parts prints just its name.
TEST(StoreErrorTest, DebugForms) {
  EXPECT_EQ(StoreError::codec("wal-encode", "x").debug(),
            R"(Codec { operation: "wal-encode", detail: "x" })");
  EXPECT_EQ(StoreError::already_open("l").debug(), R"(AlreadyOpen("l"))");
  EXPECT_EQ(StoreError::shut_down().debug(), "ShutDown");
}

TEST(CodecErrorTest, DisplayTexts) {
  EXPECT_EQ(CodecError::cbor_encode("x").message(), "CBOR encode failed: x");
  EXPECT_EQ(CodecError::cbor_decode("x").message(), "CBOR decode failed: x");
  EXPECT_EQ(CodecError::legacy_decode("x").message(), "legacy compact-binary decode failed: x");
  // The tag is printed as two lowercase hex digits, so 2 becomes 0x02.
  EXPECT_EQ(CodecError::unknown_format_tag(2).message(), "unknown persisted format tag: 0x02");
  EXPECT_EQ(CodecError::unknown_format_tag(255).message(), "unknown persisted format tag: 0xff");
  // The optional second argument replaces the default format name at the start of the message.
  EXPECT_EQ(CodecError::legacy_decode("x", "legacy bincode").message(),
            "legacy bincode decode failed: x");
}

}  // namespace
}  // namespace quorvex::store
