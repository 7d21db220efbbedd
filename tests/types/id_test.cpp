// Identifier text form, parse errors in their order, debug forms and hashing.
#include "types/id.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unordered_set>

#include "platform/error.hpp"

namespace quorvex::types {
namespace {

// Twenty-six characters in the printed upper-case form, starting with 0 and so within the first
// character's limit of 7. Cases below cut it or replace single characters at positions 0 to 25, so
// a new value must keep that length and stay legal.
constexpr std::string_view kValid = "01HZK3J6Y8VKMW7E9DGBPQR4XS";

// Joins without checking the part, so the same helper builds valid identifiers and deliberately
// broken ones.
std::string ent(std::string_view ulid_part) { return "ent_" + std::string(ulid_part); }

TEST(EntryIdTest, RoundTripsItsTextForm) {
  auto id = EntryId::from_str(ent(kValid));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->to_string(), ent(kValid));
  EXPECT_EQ(fmt::format("{}", *id), ent(kValid));
  // Compares the whole parse result with a plain id, so a failed parse counts as unequal here and
  // needs no separate check.
  EXPECT_EQ(EntryId::from_str(id->to_string()), *id);
}

// Case is dropped while reading: the id keeps the number and not the text, so a lower-case input
// cannot be printed back as it came.
TEST(EntryIdTest, LowerCaseUlidPartParsesToSameValueAndPrintsUpperCase) {
  std::string lower = "01hzk3j6y8vkmw7e9dgbpqr4xs";
  auto a = EntryId::from_str(ent(lower));
  auto b = EntryId::from_str(ent(kValid));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->to_string(), ent(kValid));
}

// One rejected input with the exact message and the kind expected for it. The kind is checked as
// well because callers can branch on it without reading the text.
struct ParseCase {
  std::string input;
  std::string message;
  IdParseError::Kind kind;
};

// Replaces exactly one byte at pos. With a one-character replacement the length stays 26, so the
// length check passes and the character check has to reject the text. A pos beyond the end of base
// makes std::string throw.
std::string with_char_at(std::string_view base, std::size_t pos, std::string_view replacement) {
  std::string s(base);
  s.replace(pos, 1, replacement);
  return s;
}

// The three checks run in order: separator, prefix, then the ULID part.
TEST(EntryIdTest, ParseFailuresGiveTheirMessagesInOrder) {
  using K = IdParseError::Kind;
  // The parse message puts "invalid ulid: " before the decoder's own message, so a change to the
  // decoder's wording shows up in these cases too.
  const std::string kLen = "invalid ulid: invalid length";
  const std::string kChar = "invalid ulid: invalid character";
  // The text is split at the first underscore. In "ent_", 26 characters and "_x", the prefix is
  // therefore still `ent` and the remaining 28 bytes fail on length; splitting at the last
  // underscore would report a wrong prefix instead. A first digit of 8 or Z has the right length
  // but needs more than 128 bits, so it counts as a bad character.
  std::vector<ParseCase> cases = {
      {"ent", "missing `_` separator in id string `ent`", K::MissingSeparator},
      {"", "missing `_` separator in id string ``", K::MissingSeparator},
      {std::string("ent") + std::string(kValid),
       "missing `_` separator in id string `ent" + std::string(kValid) + "`", K::MissingSeparator},
      {"ENT_" + std::string(kValid), "expected prefix `ent_`, got `ENT`", K::WrongPrefix},
      {"_" + std::string(kValid), "expected prefix `ent_`, got ``", K::WrongPrefix},
      {"sht_" + std::string(kValid), "expected prefix `ent_`, got `sht`", K::WrongPrefix},
      {" ent_" + std::string(kValid), "expected prefix `ent_`, got ` ent`", K::WrongPrefix},
      // The prefix is checked before the ULID part, however bad that part is.
      {"en_x", "expected prefix `ent_`, got `en`", K::WrongPrefix},
      {"ent_", kLen, K::InvalidUlid},
      {ent(kValid) + "_x", kLen, K::InvalidUlid},
      {ent(kValid) + "\n", kLen, K::InvalidUlid},
      {ent(kValid) + " ", kLen, K::InvalidUlid},
      {ent(kValid.substr(1)), kLen, K::InvalidUlid},
      {ent(with_char_at(kValid, 5, "_")), kChar, K::InvalidUlid},
      {ent(with_char_at(kValid, 5, "I")), kChar, K::InvalidUlid},
      {ent(with_char_at(kValid, 5, "i")), kChar, K::InvalidUlid},
      {ent(with_char_at(kValid, 5, "L")), kChar, K::InvalidUlid},
      {ent(with_char_at(kValid, 5, "l")), kChar, K::InvalidUlid},
      {ent(with_char_at(kValid, 25, "O")), kChar, K::InvalidUlid},
      {ent(with_char_at(kValid, 25, "o")), kChar, K::InvalidUlid},
      {ent(with_char_at(kValid, 0, "U")), kChar, K::InvalidUlid},
      {ent(with_char_at(kValid, 0, "u")), kChar, K::InvalidUlid},
      {ent(with_char_at(kValid, 3, "-")), kChar, K::InvalidUlid},
      // Lengths are bytes: 24 ASCII + one two-byte character is 26 bytes (a bad character);
      // 25 ASCII + one two-byte character is 27 bytes (a bad length).
      {ent(std::string(kValid.substr(0, 24)) + "\xC3\xA9"), kChar, K::InvalidUlid},
      {ent(std::string(kValid.substr(0, 25)) + "\xC3\xA9"), kLen, K::InvalidUlid},
      {ent("8" + std::string(25, 'Z')), kChar, K::InvalidUlid},
      {ent("Z" + std::string(25, '0')), kChar, K::InvalidUlid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = EntryId::from_str(c.input);
    // Reading error() needs a failed result, so the test has to stop here if an input is accepted.
    // The return leaves the whole loop, and later cases are then not run.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().kind(), c.kind);
  }
}

// Twenty-six characters of five bits make 130 bits, but the value has 128. The first character
// therefore carries three bits and ends at 7: 3 + 25 * 5 = 128. The largest legal text is 7
// followed by 25 Zs, which is the value with all bits set.
TEST(EntryIdTest, UlidBounds) {
  auto zero = EntryId::from_str(ent(std::string(26, '0')));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->ulid().value(), Uint128{0});
  EXPECT_EQ(zero->to_string(), ent(std::string(26, '0')));

  auto max = EntryId::from_str(ent("7" + std::string(25, 'Z')));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->ulid().value(), ~Uint128{0});
  EXPECT_EQ(max->to_string(), ent("7" + std::string(25, 'Z')));
  auto max_lower = EntryId::from_str(ent("7" + std::string(25, 'z')));
  EXPECT_EQ(max_lower, *max);
}

TEST(TaskIdTest, LongPrefixAndNearMisses) {
  EXPECT_TRUE(TaskId::from_str("task_" + std::string(kValid)).has_value());
  // Each near miss differs from `task` in one way: last letter, one letter short, one too many,
  // case, and first letter missing. Comparing only a leading or trailing part of the prefix would
  // let one of them through.
  for (std::string prefix : {"tasc", "tas", "tasks", "Task", "ask"}) {
    SCOPED_TRACE(prefix);
    auto r = TaskId::from_str(prefix + "_" + std::string(kValid));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IdParseError::Kind::WrongPrefix);
    EXPECT_EQ(r.error().message(), "expected prefix `task_`, got `" + prefix + "`");
  }
}

// Every identifier type: its prefix, text length, round trip and rejection of a foreign prefix.
template <class T>
void check_id_type(std::set<std::string_view>& prefixes) {
  SCOPED_TRACE(std::string(T::kName));
  // The caller passes the same set for each type, so insert reports false when an earlier type
  // already used this prefix. The set stores views of the kPrefix constants and not copies.
  EXPECT_TRUE(prefixes.insert(T::kPrefix).second) << "duplicate prefix";
  EXPECT_GE(T::kPrefix.size(), 2u);
  EXPECT_LE(T::kPrefix.size(), 4u);
  T id = T::generate();
  std::string text = id.to_string();
  EXPECT_EQ(text.size(), T::kTextLength);
  // The 27 is one separator plus the 26 characters of the ULID part.
  EXPECT_EQ(text.size(), T::kPrefix.size() + 27);
  EXPECT_EQ(T::from_str(text), id);
  // The separator is present and the ULID part is valid, so only the prefix check can fail. `zz`
  // must stay unused by the identifier types for this to hold.
  auto foreign = T::from_str("zz_" + std::string(kValid));
  // This return leaves only the helper, so the remaining types are still checked after a failure.
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(),
            "expected prefix `" + std::string(T::kPrefix) + "_`, got `zz`");
}

TEST(AllIdTypesTest, PrefixesAndRoundTrips) {
  std::set<std::string_view> prefixes;
  // The tuple's values serve only to name their types. The comma fold calls the check once for
  // each type in tuple order, all sharing the one set.
  std::apply([&](auto... ids) { (check_id_type<decltype(ids)>(prefixes), ...); }, AllIdTypes{});
  // Adding an identifier type means changing both this count and the list below.
  EXPECT_EQ(prefixes.size(), 17u);
  std::set<std::string_view> expected = {"ent", "sht", "hdr",  "usr", "ws",  "opt",
                                         "att", "fm",  "task", "vw",  "key", "ch",
                                         "ses", "aud", "aut",  "drv", "led"};
  EXPECT_EQ(prefixes, expected);
  // Text length is the prefix length plus 27: 2 gives 29, 3 gives 30 and 4 gives 31.
  EXPECT_EQ(WorkspaceId().to_string().size(), 29u);
  EXPECT_EQ(EntryId().to_string().size(), 30u);
  EXPECT_EQ(TaskId().to_string().size(), 31u);
}

// These rules are checked while compiling, so breaking one stops the build and not the run.
// Convertible covers implicit conversion only; constructible also rules out an explicit
// SheetId(entry). An EntryId can still be made from a Ulid when that is written out.
TEST(IdTypesTest, NoConversionBetweenTypes) {
  static_assert(!std::is_convertible_v<EntryId, SheetId>);
  static_assert(!std::is_constructible_v<SheetId, EntryId>);
  static_assert(!std::is_convertible_v<Ulid, EntryId>);
  static_assert(!std::is_convertible_v<EntryId, Ulid>);
  // Sixteen bytes is just the 128-bit value: the prefix belongs to the type and is not stored in
  // each id.
  static_assert(sizeof(EntryId) == 16);
  static_assert(std::is_trivially_copyable_v<EntryId>);
}

TEST(IdParseErrorTest, CausesAndDebugForms) {
  // There is no underscore, so the whole input ends up in the error. Its quote, backslash and
  // newline then exercise the escaping in the debug form.
  auto missing = EntryId::from_str("a\"b\\c\n").error();
  EXPECT_EQ(missing.cause(), std::nullopt);
  EXPECT_TRUE(missing.causes().empty());
  EXPECT_EQ(missing.debug_string(), R"(MissingSeparator("a\"b\\c\n"))");
  // Other non-printable characters as \u{hex}; printable non-ASCII text unchanged.
  EXPECT_EQ(EntryId::from_str("\x7f\xc2\x85\xc3\xa9\x01").error().debug_string(),
            R"(MissingSeparator("\u{7f}\u{85}é\u{1}"))");

  auto wrong = EntryId::from_str("ENT_x").error();
  EXPECT_EQ(wrong.cause(), std::nullopt);
  EXPECT_EQ(wrong.expected(), "ent");
  EXPECT_EQ(wrong.actual(), "ENT");
  EXPECT_EQ(wrong.debug_string(), R"(WrongPrefix { expected: "ent", actual: "ENT" })");

  auto bad_len = EntryId::from_str("ent_").error();
  ASSERT_TRUE(bad_len.cause().has_value());
  EXPECT_EQ(bad_len.cause()->kind(), UlidDecodeError::Kind::InvalidLength);
  EXPECT_EQ(bad_len.causes(), std::vector<std::string>{"invalid length"});
  EXPECT_EQ(bad_len.debug_string(), "InvalidUlid(InvalidLength)");

  // Twenty-six characters pass the length check, so the letter U is what fails.
  auto bad_char = EntryId::from_str(ent(std::string(26, 'U'))).error();
  EXPECT_EQ(bad_char.causes(), std::vector<std::string>{"invalid character"});
  EXPECT_EQ(bad_char.debug_string(), "InvalidUlid(InvalidChar)");

  // The command layer's error chain shows the decode error beneath the parse message.
  platform::Error chained(bad_char);
  // The chain starts with the error's own message and continues with its causes, which is why the
  // decoder's words appear twice.
  EXPECT_EQ(chained.chain(),
            (std::vector<std::string>{"invalid ulid: invalid character", "invalid character"}));
}

TEST(IdDebugTest, Forms) {
  EntryId id(Ulid(5));
  EXPECT_EQ(id.debug_string(), "EntryId(Ulid(5))");
  // The pretty form indents four spaces for each level and ends each nested item with a comma.
  EXPECT_EQ(id.debug_string_pretty(), "EntryId(\n    Ulid(\n        5,\n    ),\n)");
  EXPECT_EQ(EntryId(Ulid(~Uint128{0})).debug_string(),
            "EntryId(Ulid(340282366920938463463374607431768211455))");
  EXPECT_EQ(LedgerRecordId().debug_string(), "LedgerRecordId(Ulid(0))");
}

TEST(IdOrderTest, NumericOrderEqualsTextOrderAndKeysWork) {
  std::vector<EntryId> ids;
  // The values sit on both sides of places where order could break: 31 and 32, where the text goes
  // from Z to 10, and 2^64 - 1 and 2^64, where the upper half of the number comes into use. They
  // are listed out of order so that the sets have to sort them.
  for (Uint128 v : {Uint128{0}, Uint128{1}, Uint128{31}, Uint128{32}, Uint128{1} << 64,
                    (Uint128{1} << 64) - 1, ~Uint128{0}, Uint128{1} << 127}) {
    ids.emplace_back(Ulid(v));
  }
  for (const auto& a : ids) {
    for (const auto& b : ids) {
      // Text order can match numeric order because the texts have equal length and the alphabet
      // rises in ASCII order. Pairs of an id with itself are included, where both sides must be
      // false.
      EXPECT_EQ(a < b, a.to_string() < b.to_string()) << a << " " << b;
    }
  }
  std::set<EntryId> ordered(ids.begin(), ids.end());
  EXPECT_EQ(ordered.begin()->ulid().value(), Uint128{0});
  EXPECT_EQ(ordered.rbegin()->ulid().value(), ~Uint128{0});
  std::unordered_set<EntryId> hashed(ids.begin(), ids.end());
  EXPECT_EQ(hashed.size(), ids.size());
  // ids[3] holds 32. The id hashes exactly like the Ulid inside it, without mixing in the prefix.
  EXPECT_EQ(std::hash<EntryId>{}(ids[3]), std::hash<Ulid>{}(Ulid(32)));
}

TEST(IdJsonTest, WritesTextAndReadsWithErrorsAsValues) {
  EntryId id = EntryId::from_str(ent(kValid)).value();
  nlohmann::json j = id;
  EXPECT_EQ(j, nlohmann::json(ent(kValid)));
  nlohmann::json list = std::vector<EntryId>{id, id};
  EXPECT_EQ(list.dump(), "[\"" + ent(kValid) + "\",\"" + ent(kValid) + "\"]");

  EXPECT_EQ(id_from_json<EntryId>(j), id);
  // A well-formed id of another type is still refused, with the same message as when it is parsed
  // from text.
  auto wrong = id_from_json<SheetId>(nlohmann::json("hdr_" + std::string(kValid)));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "expected prefix `sht_`, got `hdr`");
  auto bad = id_from_json<EntryId>(nlohmann::json("ent_"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().causes(), std::vector<std::string>{"invalid length"});
  // A JSON value that is not a string is reported by its JSON type, before any identifier parsing.
  auto number = id_from_json<EntryId>(nlohmann::json(5));
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(), "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace quorvex::types
