/*
 * Builds the wire schemas for a view's quick-filter strip: the list of filter operators and the
 * pinned chip, which comes in three kinds. Each kind is made by chip_kind, which wraps its fields
 * in an object with one tag key, and PinnedChipDto joins the three as alternatives. The value chip
 * refers to the operator list by component name, so a new operator reaches it without a change
 * there.
 */
#include "api/dto/view.hpp"

#include <utility>
#include <vector>

namespace quorvex::api::dto {

namespace {

// One kind of chip, externally tagged: an object whose one required key names the kind and holds
// the kind's fields. The kind's description stands on the wrapper and on the inner object alike.
Schema chip_kind(std::string_view key, std::string_view description, Schema inner) {
  return RecordSchema().required(key, std::move(inner).description(description)).build(description);
}

constexpr std::string_view kValueChip = "Renders as a chip toggling exactly this condition.";
constexpr std::string_view kColumnChip =
    "Renders as a value dropdown over the column's loaded values.";
constexpr std::string_view kLensChip =
    "Renders the 「只看」 row — 全部 / 已处理 / 待处理 — on a table an\n"
    "extraction reads. No fields: the three slices are the two values of\n"
    "coverage plus their union, and which pipeline the figures speak for is\n"
    "the client's `?pipeline=` choice over the graph's consumer edges, not\n"
    "state stored on the pin.";

}  // namespace

Schema FilterOpDto::compose() {
  // These strings must stay equal to the names used by the filter editor, since they are the wire
  // values.
  return Schema::string_enum({"equals", "not_equals", "contains", "not_contains", "starts_with",
                              "ends_with", "greater_than", "less_than", "between", "is_empty",
                              "is_not_empty", "in_list"})
      .description(
          "`FilterOp` mirror. Exists so the wire carries a real string union instead\n"
          "of a bare `string`: `openapi-typescript` turns it into the same\n"
          "`ViewFilterOp` the frontend's filter editor already speaks, and both `From`\n"
          "impls below are exhaustive matches, so adding an operator to the engine is\n"
          "a compile error here rather than a silently unhandled chip.");
}

Schema PinnedChipDto::compose() {
  std::vector<Schema> members;
  // A range from 10 to 20 is sent with op "between", value 10 and between_upper 20; other
  // operators can leave the upper bound out. The value key is required whatever the operator, so
  // even an "is_empty" chip has to carry one. Field names here are in snake_case, unlike the
  // camelCase keys of the sheet records.
  members.push_back(chip_kind(
      "value", kValueChip,
      RecordSchema()
          .required("header_id", Schema::ref("HeaderId"))
          .required("op", Schema::ref("FilterOpDto")
                              .description("`equals` / `contains` / … — any atomic filter op."))
          .required("value", Schema::ref("CellValue"))
          .optional("between_upper", Schema::null_or(Schema::ref("CellValue")))
          .build()));
  members.push_back(
      chip_kind("column", kColumnChip,
                RecordSchema().required("header_id", Schema::ref("HeaderId")).build()));
  // The lens chip has no fields but still gets an empty object under its key, so clients can read
  // the tag in the same way for all three kinds.
  members.push_back(chip_kind("lens", kLensChip, Schema::object()));
  // Each alternative requires a different key, and exactly one alternative may match, so a chip
  // that carries both a column and a lens key is not valid.
  return Schema::one_of(std::move(members))
      .description(
          "`PinnedChip` mirror — one control on the table's quick-filter strip.\n"
          "\n"
          "**Pin ≠ active**: this says the control exists, not that its condition is\n"
          "currently in `filter`. Wire shape is externally tagged, matching the domain\n"
          "enum: `{\"value\": {…}}` / `{\"column\": {…}}` / `{\"lens\": {}}`.");
}

}  // namespace quorvex::api::dto
