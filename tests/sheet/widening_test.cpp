// Value coercion towards widened column types.
#include "sheet/widening.hpp"

#include <gtest/gtest.h>

#include "columnar_fixture.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;

// The four plain header types each map to a target of their own, and the parameter given to the
// number header plays no part in the answer.
TEST(Widening, TargetOfEachHeaderType) {
  EXPECT_EQ(widen_target_for(text_meta()), WidenTarget::Text);
  EXPECT_EQ(widen_target_for(number_meta(3)), WidenTarget::Number);
  EXPECT_EQ(widen_target_for(bool_meta()), WidenTarget::Bool);
  EXPECT_EQ(widen_target_for(auto_meta()), WidenTarget::Auto);
  // These have no target. The computed header wraps a text header and still gives nullopt, not
  // Text: the wrapped type is not looked through.
  for (const HeaderMeta& other : {date_meta(), json_meta(), HeaderMeta{SingleSelectMeta{}},
                                  HeaderMeta{ComputedMeta{text_meta()}}}) {
    EXPECT_EQ(widen_target_for(other), std::nullopt) << other.name();
  }
}

// Towards Text a number takes its shortest form and zero loses its sign: 1000.000 gives 1000,
// -0.250 gives -0.25 and -0.0 gives 0.
TEST(Widening, NumbersAndBoolsBecomeTextOnlyTowardsText) {
  const std::vector<std::pair<CellValue, std::string>> to_text = {
      {num("1.50"), "1.5"},
      {num("100"), "100"},
      {num("-0.250"), "-0.25"},
      {num("0.00"), "0"},
      {num("-0.0"), "0"},
      {num("7"), "7"},
      {num("1000.000"), "1000"},
      {CellValue::boolean(true), "true"},
      {CellValue::boolean(false), "false"},
  };
  for (const auto& [value, text] : to_text) {
    EXPECT_EQ(coerce_value_to(value, WidenTarget::Text), CellValue::text(text)) << text;
    // The other three targets return the value as it came: true stays a boolean even towards
    // Number.
    for (WidenTarget other : {WidenTarget::Auto, WidenTarget::Bool, WidenTarget::Number}) {
      EXPECT_EQ(coerce_value_to(value, other), value) << text;
    }
  }
  // These kinds pass through under all four targets. The text 1.50 stays as typed: it is neither
  // parsed towards Number nor trimmed towards Text.
  const std::vector<CellValue> unchanged = {CellValue::empty(),
                                            CellValue::text("1.50"),
                                            date("2020-01-01T00:00:00Z"),
                                            CellValue::json(nlohmann::json::array()),
                                            CellValue::error(types::FormulaError::na()),
                                            CellValue::reference({eid(1)})};
  for (const CellValue& value : unchanged) {
    for (WidenTarget t :
         {WidenTarget::Auto, WidenTarget::Bool, WidenTarget::Number, WidenTarget::Text}) {
      EXPECT_EQ(coerce_value_to(value, t), value);
    }
  }
}

}  // namespace
}  // namespace quorvex::sheet
