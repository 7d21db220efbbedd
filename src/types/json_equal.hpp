// Structural equality of JSON values as cell payloads compare: integers never equal floating-point
// numbers (1 differs from 1.0), while object member order does not matter.
#pragma once

#include <nlohmann/json.hpp>

namespace quorvex::types {

// Same JSON type and equal contents: strings byte for byte, integers by value (signed and
// unsigned alike), floating-point numbers by value, arrays in order, objects by member name.
bool json_structurally_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace quorvex::types
