/*
 * Builds the JSON schemas that describe the core value types in the API document. Small helpers
 * make the shapes a tagged union needs, and cell_value_schema and formula_error_schema collect
 * such members in a vector and close it with one_of. The plain enum schemas take their names from
 * tables and name functions in the types headers, so spelling and order are decided there. No
 * state is shared, so the functions can be called in any order. A Schema::ref link is a plain name
 * that has to match the one its target is published under.
 */
#include "api/dto/core.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "types/formula_error.hpp"
#include "types/reference.hpp"
#include "types/value.hpp"

namespace quorvex::api::dto {

namespace {

// The ULID part of every identifier example.
constexpr std::string_view kExampleUlid = "01HZK3J6Y8VKMW7E9DGBPQR4XS";

// {"type": "object", "properties": {key: inner}} — a variant wrapper without "required".
Schema tagged(std::string_view key, Schema inner) {
  // For the key "text" and a string schema this gives an object whose single property "text" is a
  // string. The key goes in as optional, unlike in struct_variant, where the wrapper marks it as
  // required.
  return RecordSchema().optional(key, std::move(inner)).build();
}

// A unit variant of the formula error: the bare variant name.
Schema unit_variant(std::string_view name, std::string_view description) {
  // An enum with one entry accepts exactly that string, which is how a variant without a payload
  // appears in JSON.
  return Schema::string_enum({name}).description(description);
}

// A struct variant: a wrapper object whose one required property, named after the variant, is an
// inner object of the variant's fields. The description stands on both.
Schema struct_variant(std::string_view name, std::string_view description, RecordSchema fields) {
  // The fields arrive as an unfinished builder so that the inner object can be built here with the
  // same description as the wrapper. A variant with the field "function" becomes an object holding
  // the variant name, whose value is an object holding "function".
  return RecordSchema().required(name, fields.build(description)).build(description);
}

// This is published text, not a note for readers of the code. It goes through struct_variant, so
// an edit shows up in two places of the API document, on the wrapper and on the inner object.
constexpr std::string_view kTypeVariantDescription =
    "The formula's return type does not fit the column it is attached to, e.g. a `LOOKUP` that\n"
    "returns a number on a text column. `expected` is the column's declared type (from\n"
    "`HeaderMeta::kind()`), `got` the kind the formula actually produced (from\n"
    "`CellValue::kind()`).\n"
    "\n"
    "Distinct from `value`, which is a mismatch inside one evaluation (`Text + Number`): this one\n"
    "is about the seam between a correct result and the column asked to hold it.\n"
    "\n"
    "The evaluator can never raise it, since it is not told the column type; it is stamped on the\n"
    "write path, where the resolver's output meets the column metadata.\n"
    "\n"
    "**Appended last on purpose.** The error is persisted in the compact binary form inside\n"
    "`CellValue::Error` with positional discriminants, so a variant inserted anywhere but the end\n"
    "would reinterpret every stored error cell.";

constexpr std::string_view kFormulaErrorDescription =
    "Formula evaluation errors are values that live inside `CellValue` instead of being raised as\n"
    "failures: that matches spreadsheet semantics and lets dependent formulas decide whether to\n"
    "skip or propagate them (ADR 0003). Externally tagged for the same reason as `CellValue`: the\n"
    "compact binary persistence demands it.\n"
    "\n"
    "The spreadsheet-style code (\"#VALUE\", \"#CYCLE\", …) comes from the display form, not from "
    "the\n"
    "serialization tag, so callers that need it use `code()` / `to_string()` rather than relying\n"
    "on the JSON shape.";

}  // namespace

// The underscore between prefix and ULID is added here, so the prefix has to come without one. A
// type name "FooId" with prefix "foo" gives the description "ULID-backed `FooId` (`foo_<26 ulid
// chars>`)" and an example that starts with "foo_01HZ".
Schema id_schema(std::string_view type_name, std::string_view prefix) {
  std::string description = "ULID-backed `";
  description.append(type_name).append("` (`").append(prefix).append("_<26 ulid chars>`)");
  std::string example(prefix);
  example.append("_").append(kExampleUlid);
  return Schema::string().format("ulid").description(description).examples(std::move(example));
}

// Identifier schemas are embedded in full here through id_schema, while reference_schema points to
// them by name. The member list is written by hand, so a new kind of cell value needs its own
// entry.
Schema cell_value_schema() {
  std::vector<Schema> members;
  members.push_back(Schema::string_enum({"empty"}));
  members.push_back(tagged("text", Schema::string()));
  // A JSON number is commonly read as a binary double, which cannot hold 123.45 exactly. Sending
  // the digits as text keeps the decimal unchanged.
  members.push_back(tagged(
      "number", Schema::string().description("Decimal as string (lossless)").examples("123.45")));
  members.push_back(tagged("bool", Schema::boolean()));
  // One second after the epoch is 1000000 here. JavaScript dates count milliseconds, so a client
  // has to divide by 1000 before building one.
  members.push_back(tagged("date", Schema::integer().description("Microseconds since UNIX epoch")));
  members.push_back(tagged("select", id_schema<types::SelectOptionId>()));
  members.push_back(tagged("multi_select", Schema::array(id_schema<types::SelectOptionId>())));
  members.push_back(tagged("reference", Schema::array(id_schema<types::EntryId>())));
  members.push_back(tagged("attachment", Schema::array(id_schema<types::AttachmentId>())));
  members.push_back(tagged("user", Schema::array(id_schema<types::UserId>())));
  // The payload is encoded twice: an object with a = 1 arrives as a string containing {"a":1}, and
  // the client needs a second parse to get at it.
  members.push_back(
      tagged("json", Schema::string().description(
                         "Free-form JSON turned back into a string so the value stays safe for the "
                         "compact binary record form; clients parse it with `JSON.parse`.")));
  members.push_back(tagged("error", Schema::ref("FormulaError")));
  return Schema::one_of(std::move(members))
      .description(
          "Strongly-typed cell value. Externally-tagged enum: unit variants are the bare string "
          "(`\"empty\"`), single-payload variants wrap the payload (`{\"text\":\"...\"}`).");
}

Schema cell_kind_schema() {
  // The braces hold a begin and end iterator, so the enum receives the whole name table and not
  // two entries.
  return Schema::string_enum({types::kCellKindNames.begin(), types::kCellKindNames.end()})
      .description(
          "Cell kind discriminator. Stable string form is used for metric labels —\n"
          "changing the names is a breaking observability change.");
}

Schema formula_error_schema() {
  using types::FormulaError;
  // The table is indexed by the numeric value of Kind without a bounds check, so it needs one name
  // per enumerator, in enumerator order. A name out of place would put the wrong tag on a variant.
  const auto& names = FormulaError::kNames;
  auto name_of = [&](FormulaError::Kind kind) { return names[static_cast<std::size_t>(kind)]; };

  std::vector<Schema> members;
  members.push_back(
      unit_variant(name_of(FormulaError::Kind::Value),
                   "Type mismatch in coercion (e.g. `Text + Number` per strict ADR 0003)."));
  members.push_back(
      unit_variant(name_of(FormulaError::Kind::Num), "Division by zero, sqrt of negative, etc."));
  // std::move turns the result of the builder chain into an rvalue, so the by-value parameter of
  // struct_variant can take over the collected fields instead of copying them.
  members.push_back(
      struct_variant(name_of(FormulaError::Kind::Ref),
                     "Reference target no longer exists. `kind` distinguishes header /\n"
                     "sheet / entry / index so the UI can show targeted copy and\n"
                     "suggestions; `name` is the offending identifier as the user\n"
                     "wrote it (or, for `Index`, the position rendered as a string).",
                     std::move(RecordSchema()
                                   .required("kind", Schema::ref("RefKind"))
                                   .required("name", Schema::string()))));
  members.push_back(
      unit_variant(name_of(FormulaError::Kind::Cycle),
                   "Circular dependency detected. v4 uses `#CYCLE` (not v3's overloaded `#REF`)."));
  members.push_back(unit_variant(
      name_of(FormulaError::Kind::Calc),
      "Result not yet available (async eval, e.g. HTTP_REQUEST / AI_GENERATE in flight)."));
  members.push_back(
      struct_variant(name_of(FormulaError::Kind::Name), "Function not found.",
                     std::move(RecordSchema().required("function", Schema::string()))));
  members.push_back(
      unit_variant(name_of(FormulaError::Kind::Na), "Lookup found no match (e.g. VLOOKUP miss)."));
  members.push_back(struct_variant(name_of(FormulaError::Kind::Other), "Other / unexpected.",
                                   std::move(RecordSchema().required("detail", Schema::string()))));
  members.push_back(struct_variant(name_of(FormulaError::Kind::Type), kTypeVariantDescription,
                                   std::move(RecordSchema()
                                                 .required("expected", Schema::string())
                                                 .required("got", Schema::string()))));
  // The nine members above are listed one by one and not looped over, because each has its own
  // text and some carry fields. A new Kind therefore stays out of the document until a member is
  // added for it.
  return Schema::one_of(std::move(members)).description(kFormulaErrorDescription);
}

Schema ref_kind_schema() {
  // The vector holds views, so ref_kind_name has to return text that outlives the loop, such as a
  // literal. A view of a temporary string would dangle by the time string_enum reads it.
  std::vector<std::string_view> names;
  for (auto kind : types::kAllRefKinds) names.push_back(types::ref_kind_name(kind));
  return Schema::string_enum(std::move(names))
      .description(
          "What kind of reference target failed to resolve. Carried in\n"
          "[`FormulaError::Ref`] so the cell-level popover can distinguish\n"
          "\"column was renamed\" from \"sheet was deleted\" without re-parsing\n"
          "the formula source. Frontend uses this to pick the right copy and\n"
          "drive the `did-you-mean…` suggestion search against the right\n"
          "haystack (headers vs sheets vs ids).");
}

Schema reference_schema() {
  // All five fields are required, so a client can read them without a presence check. Here the
  // time is date-time text, whereas a date cell carries integer microseconds.
  return RecordSchema()
      .required("workspace_id", Schema::ref("WorkspaceId"))
      .required("source_entry", Schema::ref("EntryId"))
      .required("target_entry", Schema::ref("EntryId"))
      .required("via_header", Schema::ref("HeaderId"))
      .required("created_at", Schema::string().format("date-time").example("2026-01-15T12:00:00Z"))
      .build(
          "A directed reference from one entry to another, via a specific Reference\n"
          "header. v4 stores references as structured records rather than v3's\n"
          "string-concatenated form — every reference is queryable, type-safe, and\n"
          "can be enforced by integrity checks (on_delete: Restrict/SetNull/Cascade).");
}

Schema on_delete_schema() {
  // The enum follows kAllOnDelete in content and order, so an action missing from that array is
  // missing from the API document too.
  std::vector<std::string_view> names;
  for (auto value : types::kAllOnDelete) names.push_back(types::on_delete_name(value));
  return Schema::string_enum(std::move(names))
      .description(
          "What happens to the source entry's reference cell when the target entry\n"
          "is deleted. Declared at the `HeaderMeta::Reference` level, applied at delete.");
}

Schema relation_kind_schema() {
  // As with the other name lists, the views must point to lasting text, and kAllRelationKinds has
  // to contain each cardinality that clients may receive.
  std::vector<std::string_view> names;
  for (auto value : types::kAllRelationKinds) names.push_back(types::relation_kind_name(value));
  return Schema::string_enum(std::move(names))
      .description(
          "Relation cardinality. Mostly informational for v4 — actual enforcement lives\n"
          "in the validation layer, not at storage.");
}

}  // namespace quorvex::api::dto
