// The error of reading (or, for json cells, writing) the JSON exchange form of a core type:
// a display message naming the cause, and the display texts of deeper causes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::types {

class ExchangeError {
 public:
  explicit ExchangeError(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // "invalid type: integer `5`, expected a string" and the like.
  static ExchangeError invalid_type(const nlohmann::json& found, std::string_view expected);
  // "unknown variant `x`, expected one of `a`, `b`".
  static ExchangeError unknown_variant(std::string_view found,
                                       const std::vector<std::string_view>& expected);
  // "missing field `name`".
  static ExchangeError missing_field(std::string_view field);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  bool operator==(const ExchangeError&) const = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// Describes a JSON value for an invalid-type message: "integer `5`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map". A float is written in its
// shortest positional form with ".0" on whole numbers; a string is quoted and escaped like a
// debug form.
std::string describe_json_value(const nlohmann::json& value);

}  // namespace quorvex::types
