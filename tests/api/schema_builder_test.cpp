/*
 * Builds schemas through the `Schema` and `RecordSchema` builders and compares the compact JSON
 * they print with literal text. A table covers the single forms, and separate tests cover records,
 * composed members and descriptions. `compact` is the shared last step: it consumes the schema and
 * prints it. Keys print in sorted order whatever the order of the calls, while arrays such as
 * `required`, `enum` and `allOf` keep the order they were given.
 */
#include <gtest/gtest.h>

#include "api/schema.hpp"

namespace quorvex::api {
namespace {

// Takes the schema by value and moves it on because `json()` is called on an rvalue; a caller with
// a named schema must move it in and not use it afterwards.
std::string compact(Schema schema) {
  return platform::write_json_compact(std::move(schema).json());
}

TEST(SchemaBuilder, FormsPrintAsTheirJson) {
  struct Case {
    const char* what;
    Schema schema;
    const char* json;
  };
  // `or_null` widens `type` into an array, which a bare reference does not have, so `null_or`
  // wraps the reference in a `oneOf` with a null member instead.
  Case cases[] = {
      {"nullable text", Schema::string().or_null(), R"({"type":["string","null"]})"},
      {"format beside a type array", Schema::string().or_null().format("date-time"),
       R"({"format":"date-time","type":["string","null"]})"},
      {"whole-number bound", Schema::integer().format("int32").minimum(0),
       R"({"format":"int32","minimum":0,"type":"integer"})"},
      {"bare reference", Schema::ref("EntryId"), R"({"$ref":"#/components/schemas/EntryId"})"},
      {"described reference", Schema::ref("TaskId").description("why"),
       R"({"$ref":"#/components/schemas/TaskId","description":"why"})"},
      {"nullable reference", Schema::null_or(Schema::ref("UserId")),
       R"({"oneOf":[{"type":"null"},{"$ref":"#/components/schemas/UserId"}]})"},
      {"description on the array", Schema::array(Schema::ref("EntryId")).description("ids"),
       R"({"description":"ids","items":{"$ref":"#/components/schemas/EntryId"},"type":"array"})"},
      {"nullable array", Schema::array(Schema::object()).or_null(),
       R"({"items":{"type":"object"},"type":["array","null"]})"},
      {"enum keeps its order", Schema::string_enum({"strong", "ingest", "a"}),
       R"({"enum":["strong","ingest","a"],"type":"string"})"},
      {"map", Schema::map(Schema::ref("CellValue"), Schema::string()),
       R"({"additionalProperties":{"$ref":"#/components/schemas/CellValue"},)"
       R"("propertyNames":{"type":"string"},"type":"object"})"},
      {"singular example", Schema::string().example("amount"),
       R"({"example":"amount","type":"string"})"},
      {"examples array", Schema::string().examples("x"), R"({"examples":["x"],"type":"string"})"},
      {"empty description is not written", Schema::boolean().description(""),
       R"({"type":"boolean"})"},
      {"line feeds and quotes are escaped", Schema::object().description("a \"b\"\nc"),
       R"({"description":"a \"b\"\nc","type":"object"})"},
  };
  // The loop variable is a non-const reference because each schema is moved out of its row. `what`
  // names the row in a failure message.
  for (auto& c : cases) EXPECT_EQ(compact(std::move(c.schema)), c.json) << c.what;
}

TEST(SchemaBuilder, RecordKeepsDeclarationOrderInRequired) {
  // The names are deliberately out of alphabetical order: the properties print as alpha, beta,
  // zeta, while `required` stays zeta, alpha and leaves out the optional beta.
  auto schema = RecordSchema()
                    .required("zeta", Schema::string())
                    .optional("beta", Schema::string())
                    .required("alpha", Schema::integer())
                    .build("after the last property");
  EXPECT_EQ(compact(std::move(schema)),
            R"({"description":"after the last property","properties":{"alpha":{"type":"integer"},)"
            R"("beta":{"type":"string"},"zeta":{"type":"string"}},"required":["zeta","alpha"],)"
            R"("type":"object"})");
}

// Neither key is written when it would be empty, so a record with optional fields only has no
// `required` at all, not an empty array.
TEST(SchemaBuilder, EmptyRequiredAndPropertiesAreLeftOut) {
  EXPECT_EQ(compact(RecordSchema().build()), R"({"type":"object"})");
  EXPECT_EQ(compact(RecordSchema().optional("a", Schema::boolean()).build()),
            R"({"properties":{"a":{"type":"boolean"}},"type":"object"})");
}

TEST(SchemaBuilder, ComposedMembersKeepTheirOrder) {
  // B is put before A so that sorting the members would be noticed.
  std::vector<Schema> members;
  members.push_back(Schema::ref("B"));
  members.push_back(Schema::ref("A"));
  EXPECT_EQ(compact(Schema::all_of(std::move(members)).description("d")),
            R"({"allOf":[{"$ref":"#/components/schemas/B"},{"$ref":"#/components/schemas/A"}],)"
            R"("description":"d"})");
}

TEST(SchemaBuilder, DescriptionsAreDataNotFormats) {
  // Braces and percent signs pass through untouched.
  EXPECT_EQ(compact(Schema::string().description("{} {0} %s %n {{")),
            R"({"description":"{} {0} %s %n {{","type":"string"})");
}

}  // namespace
}  // namespace quorvex::api
