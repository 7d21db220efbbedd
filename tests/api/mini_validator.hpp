// A small JSON Schema validator for tests: enough of the dialect the API schemas use (type and
// type arrays, enum, properties, required, additionalProperties, propertyNames, items, oneOf,
// allOf, $ref into a components map, minimum). Formats are annotations and are not checked.
#pragma once

#include <cmath>
#include <map>
#include <string>

#include "platform/json.hpp"

namespace quorvex::api::testing {

using platform::Json;

// Holds nothing but the component map, so one instance can check many schemas, and `valid` answers
// yes or no without saying which rule failed. `valid` calls itself for nested schemas and values,
// and each keyword block can only reject: whatever no block objects to passes, and keywords
// without a block are ignored.
class MiniValidator {
 public:
  // `components` maps a component name to its schema; references resolve through it.
  explicit MiniValidator(std::map<std::string, Json> components)
      : components_(std::move(components)) {}

  bool valid(const Json& schema, const Json& instance) const {
    // A reference replaces the whole schema: the target's verdict is returned at once, so keywords
    // written beside `$ref`, such as a description, play no part.
    if (auto ref = schema.find("$ref"); ref != schema.end()) {
      std::string target = ref->get<std::string>();
      constexpr std::string_view kPrefix = "#/components/schemas/";
      // A reference outside the prefix, or to a name missing from the map, makes the instance
      // invalid instead of throwing.
      if (target.rfind(kPrefix, 0) != 0) return false;
      auto it = components_.find(target.substr(kPrefix.size()));
      if (it == components_.end()) return false;
      return valid(it->second, instance);
    }
    if (auto type = schema.find("type"); type != schema.end()) {
      bool any = false;
      if (type->is_string()) {
        any = has_type(type->get<std::string>(), instance);
      } else {
        // One matching name is enough: null passes `["string","null"]`, while 5 does not.
        for (const auto& t : *type) any = any || has_type(t.get<std::string>(), instance);
      }
      if (!any) return false;
    }
    if (auto values = schema.find("enum"); values != schema.end()) {
      bool found = false;
      for (const auto& v : *values) found = found || v == instance;
      if (!found) return false;
    }
    // The bound is inclusive and skips anything that is not a number, so null against
    // `["integer","null"]` with a minimum of 0 still passes.
    if (auto minimum = schema.find("minimum"); minimum != schema.end() && instance.is_number()) {
      if (instance.get<double>() < minimum->get<double>()) return false;
    }
    if (instance.is_object()) {
      if (auto required = schema.find("required"); required != schema.end()) {
        for (const auto& name : *required)
          if (!instance.contains(name.get<std::string>())) return false;
      }
      const Json* properties = nullptr;
      if (auto p = schema.find("properties"); p != schema.end()) properties = &*p;
      for (const auto& [key, value] : instance.items()) {
        // A declared key is judged by its own schema alone. Only undeclared keys reach
        // `additionalProperties`, and without that keyword they are accepted.
        if (properties && properties->contains(key)) {
          if (!valid((*properties)[key], value)) return false;
        } else if (auto extra = schema.find("additionalProperties"); extra != schema.end()) {
          if (extra->is_boolean() ? !extra->get<bool>() : !valid(*extra, value)) return false;
        }
        // Applies to declared and undeclared keys alike; the key is wrapped as a JSON string so
        // that an ordinary string or enum schema can judge it.
        if (auto names = schema.find("propertyNames"); names != schema.end()) {
          if (!valid(*names, Json(key))) return false;
        }
      }
    }
    if (instance.is_array()) {
      if (auto items = schema.find("items"); items != schema.end()) {
        for (const auto& item : instance)
          if (!valid(*items, item)) return false;
      }
    }
    if (auto one_of = schema.find("oneOf"); one_of != schema.end()) {
      // Members are counted, not searched for a first hit, because two matches must fail as well
      // as none: 5 against an integer member and a number member gives 2 and is rejected.
      int matches = 0;
      for (const auto& member : *one_of) matches += valid(member, instance) ? 1 : 0;
      if (matches != 1) return false;
    }
    if (auto all_of = schema.find("allOf"); all_of != schema.end()) {
      for (const auto& member : *all_of)
        if (!valid(member, instance)) return false;
    }
    return true;
  }

 private:
  static bool has_type(const std::string& type, const Json& instance) {
    if (type == "null") return instance.is_null();
    if (type == "string") return instance.is_string();
    if (type == "boolean") return instance.is_boolean();
    if (type == "object") return instance.is_object();
    if (type == "array") return instance.is_array();
    if (type == "number") return instance.is_number();
    // A float with no fractional part counts as an integer, so 3.0 passes and 3.5 does not. The
    // finite check is needed because truncating infinity gives infinity back, which would compare
    // equal.
    if (type == "integer") {
      if (instance.is_number_integer()) return true;
      if (!instance.is_number_float()) return false;
      double value = instance.get<double>();
      return std::isfinite(value) && std::trunc(value) == value;
    }
    return false;
  }

  std::map<std::string, Json> components_;
};

}  // namespace quorvex::api::testing
