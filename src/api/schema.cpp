/*
 * Builds JSON Schema objects by writing keys into one Json value that is moved from call to call.
 * The static factories start a value, the rvalue setters change it and hand it on, and a nested
 * schema is moved in as plain JSON. RecordSchema instead gathers properties and required names
 * over many calls, until build turns them into one object schema.
 */
#include "api/schema.hpp"

#include <cassert>
#include <utility>

namespace quorvex::api {

namespace {

Json typed(std::string_view type) { return Json{{"type", std::string(type)}}; }

// Empties the members into the array in the order given. An empty list gives [], so oneOf and
// allOf are written even then.
Json members_array(std::vector<Schema>&& members) {
  Json out = Json::array();
  for (auto& member : members) out.push_back(std::move(member).json());
  return out;
}

}  // namespace

Schema Schema::string() { return Schema(typed("string")); }
Schema Schema::integer() { return Schema(typed("integer")); }
Schema Schema::boolean() { return Schema(typed("boolean")); }
Schema Schema::object() { return Schema(typed("object")); }
Schema Schema::null() { return Schema(typed("null")); }

Schema Schema::array(Schema items) {
  Json value = typed("array");
  value["items"] = std::move(items).json();
  return Schema(std::move(value));
}

Schema Schema::ref(std::string_view component) {
  std::string target(kComponentRefPrefix);
  target.append(component);
  return Schema(Json{{"$ref", std::move(target)}});
}

// A reference has no type key for or_null to extend, so a nullable one is composed this way.
Schema Schema::null_or(Schema member) {
  std::vector<Schema> members;
  members.push_back(Schema::null());
  members.push_back(std::move(member));
  return one_of(std::move(members));
}

Schema Schema::one_of(std::vector<Schema> members) {
  return Schema(Json{{"oneOf", members_array(std::move(members))}});
}

Schema Schema::all_of(std::vector<Schema> members) {
  return Schema(Json{{"allOf", members_array(std::move(members))}});
}

Schema Schema::string_enum(const std::vector<std::string_view>& values) {
  Json list = Json::array();
  for (std::string_view value : values) list.push_back(std::string(value));
  Json value = typed("string");
  value["enum"] = std::move(list);
  return Schema(std::move(value));
}

Schema Schema::map(Schema values, Schema names) {
  Json value = typed("object");
  value["additionalProperties"] = std::move(values).json();
  value["propertyNames"] = std::move(names).json();
  return Schema(std::move(value));
}

Schema Schema::or_null() && {
  auto type = value_.find("type");
  assert(type != value_.end() && type->is_string());
  // Without assertions, a schema that lacks a single type name, such as a $ref or one already
  // nullable, passes through unchanged.
  if (type != value_.end() && type->is_string()) {
    // The name is copied into the pair before the pair overwrites it: "integer" becomes
    // ["integer", "null"].
    Json pair = Json::array({*type, "null"});
    *type = std::move(pair);
  }
  return std::move(*this);
}

Schema Schema::format(std::string_view format) && {
  value_["format"] = std::string(format);
  return std::move(*this);
}

Schema Schema::minimum(std::int64_t bound) && {
  value_["minimum"] = bound;
  return std::move(*this);
}

Schema Schema::description(std::string_view text) && {
  if (!text.empty()) value_["description"] = std::string(text);
  return std::move(*this);
}

Schema Schema::example(Json value) && {
  value_["example"] = std::move(value);
  return std::move(*this);
}

Schema Schema::examples(Json value) && {
  // An array given as the value stays one example: [1, 2] is stored as [[1, 2]].
  value_["examples"] = Json::array({std::move(value)});
  return std::move(*this);
}

Schema Schema::default_value(Json value) && {
  value_["default"] = std::move(value);
  return std::move(*this);
}

RecordSchema& RecordSchema::optional(std::string_view name, Schema schema) {
  properties_[std::string(name)] = std::move(schema).json();
  return *this;
}

// Add a name once: a second call would replace its schema but list the name twice in "required".
RecordSchema& RecordSchema::required(std::string_view name, Schema schema) {
  optional(name, std::move(schema));
  required_.push_back(std::string(name));
  return *this;
}

Schema RecordSchema::build(std::string_view description) {
  Json value = typed("object");
  // The exchange leaves fresh containers behind, so the builder can start another record.
  if (!properties_.empty()) value["properties"] = std::exchange(properties_, Json::object());
  if (!required_.empty()) value["required"] = std::exchange(required_, Json::array());
  return Schema::from_json(std::move(value)).description(description);
}

}  // namespace quorvex::api
