// Every registered component schema, as the document files it, for tests that look at them all.
#pragma once

#include <string_view>
#include <vector>

#include "api/routes/openapi_spec.hpp"

namespace quorvex::api::testing {

// A fresh components map filled by the registry.
inline Json compose_registered() {
  Json schemas = Json::object();
  openapi_spec::openapi_components(schemas);
  return schemas;
}

inline const Json& registered_schemas() {
  static const Json kSchemas = compose_registered();
  return kSchemas;
}

// The schema filed under `name`; a test fails on a name that is not registered.
inline const Json& registered(std::string_view name) {
  static const Json kMissing = Json::object();
  auto it = registered_schemas().find(std::string(name));
  return it == registered_schemas().end() ? kMissing : *it;
}

}  // namespace quorvex::api::testing
