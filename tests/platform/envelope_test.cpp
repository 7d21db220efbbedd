// The record envelope: routing between the CBOR and the legacy form, and which failure is kept.
#include "platform/envelope.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/cbor/read.hpp"
#include "platform/cbor_test_util.hpp"

namespace quorvex::platform::envelope {
namespace {

using cbor::testing::hex;

struct LegacyError {
  std::string text;
  std::string message() const { return text; }
};
using Legacy = std::expected<std::string, LegacyError>;

// The current form is one text item; the legacy form accepts payloads whose last byte is 'L'.
std::expected<std::string, Failure> decode_text(const std::vector<uint8_t>& payload) {
  return decode<std::string>(
      payload, cbor::ShapePolicy::kLenient, [](cbor::CborReader& r) { return cbor::read_text(r); },
      [](std::span<const uint8_t> p) -> Legacy {
        if (!p.empty() && p.back() == 'L') return "legacy:" + std::to_string(p.size());
        return std::unexpected(LegacyError{"not legacy"});
      });
}

TEST(Envelope, WritesItsHeader) {
  std::vector<uint8_t> out = {0x00};
  write_header(out);
  EXPECT_EQ(out, hex("00 F1 D0 01"));
}

TEST(Envelope, Routing) {
  const auto body = hex("F1 D0 01 61 78");
  auto r = route(body);
  EXPECT_EQ(r.form, Form::kCbor);
  EXPECT_EQ(r.body.size(), 2u);
  EXPECT_EQ(route(hex("F1 D0 07")).form, Form::kUnknownTag);
  EXPECT_EQ(route(hex("F1 D0 07")).tag, 7);
  EXPECT_EQ(route(hex("F1 D0")).form, Form::kLegacy);
  EXPECT_EQ(route(hex("F1 D1 01")).form, Form::kLegacy);
  EXPECT_EQ(route({}).form, Form::kLegacy);
}

TEST(Envelope, DecodeOutcomes) {
  EXPECT_EQ(*decode_text(hex("F1 D0 01 61 78")), "x");
  // A CBOR failure falls back to the legacy reader over the whole payload...
  EXPECT_EQ(*decode_text(hex("F1 D0 01 05 4C")), "legacy:5");
  // ...and when that fails too, the CBOR failure is the one reported.
  auto both = decode_text(hex("F1 D0 01 05"));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind, Failure::Kind::kCborDecode);
  EXPECT_EQ(both.error().detail, "Semantic(None, \"invalid type: integer `5`, expected string\")");
  auto tag = decode_text(hex("F1 D0 02 4C"));
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().kind, Failure::Kind::kUnknownFormatTag);
  EXPECT_EQ(tag.error().tag, 2);
  EXPECT_EQ(*decode_text(hex("4C")), "legacy:1");
  auto legacy = decode_text(hex("00"));
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().kind, Failure::Kind::kLegacyDecode);
  EXPECT_EQ(legacy.error().detail, "not legacy");
}

}  // namespace
}  // namespace quorvex::platform::envelope
