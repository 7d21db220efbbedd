// A small builder of JSON Schema values (the OpenAPI 3.1 dialect) over plain JSON values.
// Every API record's schema is composed with it, so the shared shapes live here once: a nullable
// scalar is a type array with "null" second, a nullable reference is a oneOf with the null schema
// first, `required` keeps declaration order, and empty `required`, `properties`, `description` and
// `examples` are never written. Objects print their keys in byte order (platform::Json is ordered
// by key), so only array order carries meaning.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace quorvex::api {

using platform::Json;

// The prefix of every reference to a component of the document.
inline constexpr std::string_view kComponentRefPrefix = "#/components/schemas/";

// One schema under construction. Setters consume the value and hand it back, so forms chain:
// `Schema::string().or_null().format("date-time")`. Descriptions are stored as given; they are
// data, never formatted.
class Schema {
 public:
  // {"type": "string"}, {"type": "integer"}, {"type": "boolean"}.
  static Schema string();
  static Schema integer();
  static Schema boolean();
  // {"type": "object"}: a free-form object, no properties, no additionalProperties.
  static Schema object();
  // {"type": "null"}.
  static Schema null();
  // {"type": "array", "items": items}.
  static Schema array(Schema items);
  // {"$ref": "#/components/schemas/<component>"}; `description` adds a description beside it.
  static Schema ref(std::string_view component);
  // {"oneOf": [{"type": "null"}, member]}: a value that may be null and is otherwise `member`.
  static Schema null_or(Schema member);
  // {"oneOf": [...]} / {"allOf": [...]} with the members in the order given.
  static Schema one_of(std::vector<Schema> members);
  static Schema all_of(std::vector<Schema> members);
  // {"type": "string", "enum": [...]} with the values in the order given.
  static Schema string_enum(const std::vector<std::string_view> &values);
  // {"type": "object", "additionalProperties": values, "propertyNames": names}.
  static Schema map(Schema values, Schema names);
  // Wraps a JSON object built elsewhere.
  static Schema from_json(Json value) { return Schema(std::move(value)); }

  // Turns {"type": T} into {"type": [T, "null"]}. The schema must carry a single type name.
  Schema or_null() &&;
  Schema format(std::string_view format) &&;
  // A bound given as a whole number prints as an integer (0, never 0.0).
  Schema minimum(std::int64_t bound) &&;
  // Sets the description; an empty text sets nothing.
  Schema description(std::string_view text) &&;
  // The singular "example" key.
  Schema example(Json value) &&;
  // "examples": [value].
  Schema examples(Json value) &&;
  Schema default_value(Json value) &&;

  const Json &json() const & { return value_; }
  Json json() && { return std::move(value_); }

 private:
  explicit Schema(Json value) : value_(std::move(value)) {}
  Json value_;
};

// An object schema built property by property in declaration order. `required` collects the
// names of required properties in that same order; neither key is written when it would be empty.
class RecordSchema {
 public:
  RecordSchema() = default;

  // Adds an optional property (absent from "required").
  RecordSchema &optional(std::string_view name, Schema schema);
  // Adds a property and appends its name to "required".
  RecordSchema &required(std::string_view name, Schema schema);

  // The finished {"type": "object", ...}; `description` is set after the last property, when it
  // is not empty. Moves the properties out: the builder is empty afterwards.
  Schema build(std::string_view description = {});

 private:
  Json properties_ = Json::object();
  Json required_ = Json::array();
};

}  // namespace quorvex::api
