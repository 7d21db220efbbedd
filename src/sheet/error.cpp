/*
 * Builds the sheet layer's errors and renders them as text. A factory tags a SheetError with its
 * kind and puts its arguments into general slots (ids, two numbers, label_, text_) that several
 * kinds share, so what a slot means depends on kind_. message() gives a readable sentence, debug()
 * a structured form and causes() the nested errors. The first two switch on kind_ and dereference
 * the id slots, so a factory and its case in both switches must agree on which slots are filled.
 */
#include "sheet/error.hpp"

#include <fmt/format.h>

#include <utility>

#include "columnar/error.hpp"

namespace quorvex::sheet {

using types::EntryId;
using types::FormId;
using types::HeaderId;
using types::SheetId;

namespace {

// The debug format adds quotes and escapes, so a code holding a line break still prints on one
// line.
std::string quoted(const std::string& s) { return fmt::format("{:?}", s); }

}  // namespace

// label_ keeps a copy of the text, as in the other factories that take a view, so the view need
// not outlive the call.
SheetError SheetError::quota_exceeded(std::string_view resource, uint32_t limit) {
  SheetError e(Kind::QuotaExceeded);
  e.label_ = resource;
  e.number_ = limit;
  return e;
}

// Also the starting point for other kinds that carry a sheet id: they call this and then replace
// kind_.
SheetError SheetError::sheet_not_found(SheetId id) {
  SheetError e(Kind::SheetNotFound);
  e.sheet_id_ = id;
  return e;
}

SheetError SheetError::entry_not_found(SheetId sheet_id, EntryId entry_id) {
  SheetError e(Kind::EntryNotFound);
  e.sheet_id_ = sheet_id;
  e.entry_id_ = entry_id;
  return e;
}

SheetError SheetError::header_not_found(SheetId sheet_id, HeaderId header_id) {
  SheetError e(Kind::HeaderNotFound);
  e.sheet_id_ = sheet_id;
  e.header_id_ = header_id;
  return e;
}

// Form ids have a slot of their own; sheet_id_ stays unset, so neither rendering may name a sheet.
SheetError SheetError::form_not_found(FormId id) {
  SheetError e(Kind::FormNotFound);
  e.form_id_ = id;
  return e;
}

SheetError SheetError::duplicate_header_code(SheetId sheet_id, std::string code) {
  SheetError e(Kind::DuplicateHeaderCode);
  e.sheet_id_ = sheet_id;
  e.text_ = std::move(code);
  return e;
}

SheetError SheetError::form_slug_conflict(std::string slug) {
  SheetError e(Kind::FormSlugConflict);
  e.text_ = std::move(slug);
  return e;
}

// Borrows the two ids from header_not_found. Replacing kind_ is what makes it a different error;
// left out, it would be reported as a missing header.
SheetError SheetError::primary_key_header_in_use(SheetId sheet_id, HeaderId header_id) {
  SheetError e = header_not_found(sheet_id, header_id);
  e.kind_ = Kind::PrimaryKeyHeaderInUse;
  return e;
}

SheetError SheetError::primary_key_missing(SheetId sheet_id, HeaderId header_id) {
  SheetError e = header_not_found(sheet_id, header_id);
  e.kind_ = Kind::PrimaryKeyMissing;
  return e;
}

SheetError SheetError::not_derived(SheetId sheet_id) {
  SheetError e = sheet_not_found(sheet_id);
  e.kind_ = Kind::NotDerived;
  return e;
}

SheetError SheetError::transform_not_editable(SheetId sheet_id, std::string_view reason) {
  SheetError e = sheet_not_found(sheet_id);
  e.kind_ = Kind::TransformNotEditable;
  e.label_ = reason;
  return e;
}

// The two revisions have the same type, so swapped arguments would compile and reverse the
// message. A caller that expected 3 where the entry is at 5 gets a text ending in expected 3,
// actual 5. changed_by may be null, and only debug() shows it.
SheetError SheetError::revision_conflict(EntryId entry_id, uint64_t expected, uint64_t actual,
                                         std::shared_ptr<const RowWriter> changed_by) {
  SheetError e(Kind::RevisionConflict);
  e.entry_id_ = entry_id;
  e.number_ = expected;
  e.second_number_ = actual;
  e.changed_by_ = std::move(changed_by);
  return e;
}

// label_ takes the column's type and text_ the value's kind, and both renderings rely on that.
// With number and text as arguments the message says that meta is number but value is text; a swap
// here would blame the wrong side.
SheetError SheetError::value_type_mismatch(HeaderId header_id, std::string_view meta_kind,
                                           std::string_view got_kind) {
  SheetError e(Kind::ValueTypeMismatch);
  e.header_id_ = header_id;
  e.label_ = meta_kind;
  e.text_ = got_kind;
  return e;
}

SheetError SheetError::required_cell_missing(SheetId sheet_id, HeaderId header_id,
                                             std::string code) {
  SheetError e = header_not_found(sheet_id, header_id);
  e.kind_ = Kind::RequiredCellMissing;
  e.text_ = std::move(code);
  return e;
}

// Built in three layers: header_not_found sets the ids, required_cell_missing adds the code, and
// this adds the entry that already holds the value. kind_ is replaced at each further layer, so
// the last one counts.
SheetError SheetError::unique_violation(SheetId sheet_id, HeaderId header_id, std::string code,
                                        EntryId conflicting_entry_id) {
  SheetError e = required_cell_missing(sheet_id, header_id, std::move(code));
  e.kind_ = Kind::UniqueViolation;
  e.entry_id_ = conflicting_entry_id;
  return e;
}

// No sheet is recorded, so the message identifies the column by its code, and only debug() adds
// the header id.
SheetError SheetError::unique_unsupported_type(HeaderId header_id, std::string code,
                                               std::string_view meta_kind) {
  SheetError e(Kind::UniqueUnsupportedType);
  e.header_id_ = header_id;
  e.text_ = std::move(code);
  e.label_ = meta_kind;
  return e;
}

SheetError SheetError::invalid_default_value(HeaderId header_id, std::string reason) {
  SheetError e(Kind::InvalidDefaultValue);
  e.header_id_ = header_id;
  e.text_ = std::move(reason);
  return e;
}

SheetError SheetError::invalid_sheet_name(std::string_view reason) {
  SheetError e(Kind::InvalidSheetName);
  e.label_ = reason;
  return e;
}

SheetError SheetError::invalid_header(std::string_view reason) {
  SheetError e(Kind::InvalidHeader);
  e.label_ = reason;
  return e;
}

// The slug goes in text_ and the reason in label_; both are strings, so the compiler would not
// notice a mix-up.
SheetError SheetError::invalid_form_slug(std::string slug, std::string_view reason) {
  SheetError e(Kind::InvalidFormSlug);
  e.text_ = std::move(slug);
  e.label_ = reason;
  return e;
}

// Keeps the parse error itself rather than its text, because debug() needs its structured form as
// well as its message.
SheetError SheetError::invalid_header_code(HeaderCodeParseError error) {
  SheetError e(Kind::InvalidHeaderCode);
  e.header_code_error_ = error;
  return e;
}

SheetError SheetError::sheet_soft_deleted(SheetId sheet_id) {
  SheetError e = sheet_not_found(sheet_id);
  e.kind_ = Kind::SheetSoftDeleted;
  return e;
}

SheetError SheetError::entry_soft_deleted(EntryId entry_id) {
  SheetError e(Kind::EntrySoftDeleted);
  e.entry_id_ = entry_id;
  return e;
}

SheetError SheetError::formula_cycle(SheetId sheet_id, HeaderId header_id) {
  SheetError e = header_not_found(sheet_id, header_id);
  e.kind_ = Kind::FormulaCycle;
  return e;
}

// The dependent ids are listed by debug() alone; message() just says that the derived sheets must
// be deleted first.
SheetError SheetError::source_column_in_use(SheetId sheet_id, HeaderId header_id,
                                            std::vector<SheetId> dependent_derived_sheet_ids) {
  SheetError e = header_not_found(sheet_id, header_id);
  e.kind_ = Kind::SourceColumnInUse;
  e.dependents_ = std::move(dependent_derived_sheet_ids);
  return e;
}

// The source sheet sits in the ordinary sheet_id_ slot, and debug() prints it under the name
// source_sheet_id.
SheetError SheetError::source_sheet_in_use(SheetId source_sheet_id,
                                           std::vector<SheetId> dependent_derived_sheet_ids) {
  SheetError e = sheet_not_found(source_sheet_id);
  e.kind_ = Kind::SourceSheetInUse;
  e.dependents_ = std::move(dependent_derived_sheet_ids);
  return e;
}

SheetError SheetError::derived_cycle(SheetId source_sheet_id) {
  SheetError e = sheet_not_found(source_sheet_id);
  e.kind_ = Kind::DerivedCycle;
  return e;
}

SheetError SheetError::derived_rows_managed(SheetId sheet_id) {
  SheetError e = sheet_not_found(sheet_id);
  e.kind_ = Kind::DerivedRowsManaged;
  return e;
}

SheetError SheetError::not_a_submission_target(SheetId sheet_id) {
  SheetError e = sheet_not_found(sheet_id);
  e.kind_ = Kind::NotASubmissionTarget;
  return e;
}

// label_ holds the attempted operation, which the message sets inside its sentence: with op update
// it says that update is not allowed.
SheetError SheetError::mutation_forbidden(SheetId sheet_id, std::string_view op) {
  SheetError e = sheet_not_found(sheet_id);
  e.kind_ = Kind::MutationForbidden;
  e.label_ = op;
  return e;
}

// number_ is a queue depth here, where quota_exceeded keeps a limit in it and revision_conflict a
// revision.
SheetError SheetError::ingest_overloaded(SheetId sheet_id, uint64_t pending) {
  SheetError e = sheet_not_found(sheet_id);
  e.kind_ = Kind::IngestOverloaded;
  e.number_ = pending;
  return e;
}

SheetError SheetError::codec(std::string_view operation, std::string detail) {
  SheetError e(Kind::Codec);
  e.label_ = operation;
  e.text_ = std::move(detail);
  return e;
}

// The store error is kept whole, so that its own message, causes and debug text can be passed on.
SheetError SheetError::store(store::StoreError error) {
  SheetError e(Kind::Store);
  e.store_error_ = std::move(error);
  return e;
}

SheetError SheetError::columnar(std::string detail) {
  SheetError e(Kind::Columnar);
  e.text_ = std::move(detail);
  return e;
}

// Only the message text survives this conversion, so a Columnar error reports nothing through
// causes().
SheetError SheetError::columnar(const columnar::ColumnError& error) {
  return columnar(error.message());
}

std::string SheetError::message() const {
  // Every field a message names is set by the variant's constructor above.
  const auto& sheet = sheet_id_;
  const auto& entry = entry_id_;
  const auto& header = header_id_;
  // A case may dereference only the slots its factory fills; naming a sheet for a kind without a
  // sheet id would read an empty slot. There is no default label, so a compiler with switch
  // warnings enabled can point out a newly added kind that has no case.
  switch (kind_) {
    case Kind::QuotaExceeded:
      return fmt::format("quota exceeded: {} limit of {} reached", label_, number_);
    case Kind::SheetNotFound:
      return fmt::format("sheet {} not found", *sheet);
    case Kind::EntryNotFound:
      return fmt::format("entry {} not found in sheet {}", *entry, *sheet);
    case Kind::HeaderNotFound:
      return fmt::format("header {} not found in sheet {}", *header, *sheet);
    case Kind::FormNotFound:
      return fmt::format("form {} not found", *form_id_);
    case Kind::DuplicateHeaderCode:
      return fmt::format("header code `{}` is already used in sheet {}", text_, *sheet);
    case Kind::FormSlugConflict:
      return fmt::format("form slug `{}` is already taken", text_);
    case Kind::PrimaryKeyHeaderInUse:
      return fmt::format("header {} is the primary key of sheet {}; reassign before removing",
                         *header, *sheet);
    case Kind::PrimaryKeyMissing:
      return fmt::format("primary_key_header_id {} is not a header of sheet {}", *header, *sheet);
    case Kind::NotDerived:
      return fmt::format("sheet {} is not a derived group-by sheet", *sheet);
    case Kind::TransformNotEditable:
      return fmt::format("cannot re-parameterise the transform of sheet {}: {}", *sheet, label_);
    case Kind::RevisionConflict:
      return fmt::format("entry {} revision conflict: expected {}, actual {}", *entry, number_,
                         second_number_);
    case Kind::ValueTypeMismatch:
      return fmt::format("cell value type mismatch on header {}: meta is `{}` but value is `{}`",
                         *header, label_, text_);
    case Kind::RequiredCellMissing:
      return fmt::format("required column `{}` (header {}) of sheet {} must not be empty", text_,
                         *header, *sheet);
    case Kind::UniqueViolation:
      return fmt::format(
          "column `{}` (header {}) of sheet {} is unique; entry {} already holds this value", text_,
          *header, *sheet, *entry);
    case Kind::UniqueUnsupportedType:
      return fmt::format(
          "column `{}` is of type `{}`, which cannot enforce `unique` (supported: text, number, "
          "bool, date, and auto-inferred columns)",
          text_, label_);
    case Kind::InvalidDefaultValue:
      return fmt::format("invalid default_value for header {}: {}", *header, text_);
    case Kind::InvalidSheetName:
      return fmt::format("invalid sheet name: {}", label_);
    case Kind::InvalidHeader:
      return fmt::format("invalid header: {}", label_);
    case Kind::InvalidFormSlug:
      return fmt::format("invalid form slug `{}`: {}", text_, label_);
    case Kind::InvalidHeaderCode:
      return fmt::format("invalid header code: {}", header_code_error_->message());
    case Kind::SheetSoftDeleted:
      return fmt::format("sheet {} is soft-deleted; restore before mutating", *sheet);
    case Kind::EntrySoftDeleted:
      return fmt::format("entry {} is soft-deleted; restore before mutating", *entry);
    case Kind::FormulaCycle:
      return fmt::format("formula on header {} in sheet {} would create a dependency cycle",
                         *header, *sheet);
    case Kind::SourceColumnInUse:
      return fmt::format(
          "header {} in sheet {} is the group-by column of a derived sheet; delete the derived "
          "sheet(s) first",
          *header, *sheet);
    case Kind::SourceSheetInUse:
      return fmt::format(
          "sheet {} is the source of a derived sheet; delete the derived sheet(s) first", *sheet);
    case Kind::DerivedCycle:
      return fmt::format(
          "derived sheet from source {} would create a cycle in the sheet dependency graph",
          *sheet);
    case Kind::DerivedRowsManaged:
      return fmt::format("sheet {} is a derived group-by sheet; its rows are system-managed",
                         *sheet);
    case Kind::NotASubmissionTarget:
      return fmt::format(
          "sheet {} has no submission payloads; only derivation targets written through submit "
          "can be rebuilt from their payloads",
          *sheet);
    case Kind::MutationForbidden:
      return fmt::format(
          "sheet {} is append-only \u2014 {} is not allowed (raw sheets accumulate; dedupe/filter "
          "downstream via an engine edge)",
          *sheet, label_);
    case Kind::IngestOverloaded:
      return fmt::format("sheet {} ingest queue is full ({} pending); retry after backoff", *sheet,
                         number_);
    case Kind::Codec:
      return fmt::format("codec error during {}: {}", label_, text_);
    case Kind::Store:
      // Passed on with no prefix, so the text is the store's own and does not mention the sheet
      // layer.
      return store_error_->message();
    case Kind::Columnar:
      // The prefix goes in front of text that may already name its operation: a batch refused in
      // create_entries reads columnar source-of-truth operation failed: create_entries: the
      // columnar store rejected 2 of the batch's rows, and so on.
      return fmt::format("columnar source-of-truth operation failed: {}", text_);
  }
  // Reached only when kind_ matches none of the cases above; the result is then an empty string.
  return {};
}

// For an invalid header code the single cause repeats the text that message() ends with. For a
// store error the list holds that error's own causes, as message() already gives its text. The
// remaining kinds have none, including those with a detail string.
std::vector<std::string> SheetError::causes() const {
  if (kind_ == Kind::InvalidHeaderCode) return {header_code_error_->message()};
  if (kind_ == Kind::Store) return store_error_->causes();
  return {};
}

std::string SheetError::debug() const {
  // These are lambdas rather than values because a kind may leave some of the ids unset; the
  // dereference happens only in a case that calls them.
  auto sheet = [&] { return sheet_id_->to_string(); };
  auto entry = [&] { return entry_id_->to_string(); };
  auto header = [&] { return header_id_->to_string(); };
  // The separator goes before each item except the first, so none trails: ids a and b give [a, b],
  // and an empty list gives [].
  auto list = [&] {
    std::string out = "[";
    for (size_t i = 0; i < dependents_.size(); ++i) {
      if (i > 0) out += ", ";
      out += dependents_[i].to_string();
    }
    return out + "]";
  };
  // Doubled braces are fmt's escape for single ones, so the output has the form FormulaCycle {
  // sheet_id: ..., header_id: ... }.
  auto sheet_header = [&](std::string_view name) {
    return fmt::format("{} {{ sheet_id: {}, header_id: {} }}", name, sheet(), header());
  };
  // The field name is a parameter because one slot is printed under several names: id for
  // SheetNotFound, source_sheet_id for DerivedCycle and sheet_id by default.
  auto sheet_only = [&](std::string_view name, std::string_view field = "sheet_id") {
    return fmt::format("{} {{ {}: {} }}", name, field, sheet());
  };
  switch (kind_) {
    case Kind::QuotaExceeded:
      return fmt::format("QuotaExceeded {{ resource: {}, limit: {} }}", quoted(label_), number_);
    case Kind::SheetNotFound:
      return sheet_only("SheetNotFound", "id");
    case Kind::EntryNotFound:
      return fmt::format("EntryNotFound {{ sheet_id: {}, entry_id: {} }}", sheet(), entry());
    case Kind::HeaderNotFound:
      return sheet_header("HeaderNotFound");
    case Kind::FormNotFound:
      return fmt::format("FormNotFound {{ id: {} }}", form_id_->to_string());
    case Kind::DuplicateHeaderCode:
      return fmt::format("DuplicateHeaderCode {{ sheet_id: {}, code: {} }}", sheet(),
                         quoted(text_));
    case Kind::FormSlugConflict:
      return fmt::format("FormSlugConflict {{ slug: {} }}", quoted(text_));
    case Kind::PrimaryKeyHeaderInUse:
      return sheet_header("PrimaryKeyHeaderInUse");
    case Kind::PrimaryKeyMissing:
      return sheet_header("PrimaryKeyMissing");
    case Kind::NotDerived:
      return sheet_only("NotDerived");
    case Kind::TransformNotEditable:
      return fmt::format("TransformNotEditable {{ sheet_id: {}, reason: {} }}", sheet(),
                         quoted(label_));
    case Kind::RevisionConflict:
      // A null writer prints None and a present one Some(...), so the output shows whether the
      // writer was known.
      return fmt::format(
          "RevisionConflict {{ entry_id: {}, expected: {}, actual: {}, changed_by: {} }}", entry(),
          number_, second_number_,
          changed_by_ ? "Some(" + changed_by_->debug_string() + ")" : std::string("None"));
    case Kind::ValueTypeMismatch:
      return fmt::format("ValueTypeMismatch {{ header_id: {}, meta_kind: {}, got_kind: {} }}",
                         header(), quoted(label_), quoted(text_));
    case Kind::RequiredCellMissing:
      return fmt::format("RequiredCellMissing {{ sheet_id: {}, header_id: {}, code: {} }}", sheet(),
                         header(), quoted(text_));
    case Kind::UniqueViolation:
      return fmt::format(
          "UniqueViolation {{ sheet_id: {}, header_id: {}, code: {}, conflicting_entry_id: {} }}",
          sheet(), header(), quoted(text_), entry());
    case Kind::UniqueUnsupportedType:
      // Here code comes from text_ and meta_kind from label_, so text_ is printed first, the
      // reverse of ValueTypeMismatch.
      return fmt::format("UniqueUnsupportedType {{ header_id: {}, code: {}, meta_kind: {} }}",
                         header(), quoted(text_), quoted(label_));
    case Kind::InvalidDefaultValue:
      return fmt::format("InvalidDefaultValue {{ header_id: {}, reason: {} }}", header(),
                         quoted(text_));
    case Kind::InvalidSheetName:
      return fmt::format("InvalidSheetName {{ reason: {} }}", quoted(label_));
    case Kind::InvalidHeader:
      return fmt::format("InvalidHeader {{ reason: {} }}", quoted(label_));
    case Kind::InvalidFormSlug:
      return fmt::format("InvalidFormSlug {{ slug: {}, reason: {} }}", quoted(text_),
                         quoted(label_));
    case Kind::InvalidHeaderCode:
      // The nested error stands in parentheses without a field name, the same shape as Store
      // below.
      return fmt::format("InvalidHeaderCode({})", header_code_error_->debug());
    case Kind::SheetSoftDeleted:
      return sheet_only("SheetSoftDeleted");
    case Kind::EntrySoftDeleted:
      return fmt::format("EntrySoftDeleted {{ entry_id: {} }}", entry());
    case Kind::FormulaCycle:
      return sheet_header("FormulaCycle");
    case Kind::SourceColumnInUse:
      return fmt::format(
          "SourceColumnInUse {{ sheet_id: {}, header_id: {}, dependent_derived_sheet_ids: {} }}",
          sheet(), header(), list());
    case Kind::SourceSheetInUse:
      return fmt::format(
          "SourceSheetInUse {{ source_sheet_id: {}, dependent_derived_sheet_ids: {} }}", sheet(),
          list());
    case Kind::DerivedCycle:
      return sheet_only("DerivedCycle", "source_sheet_id");
    case Kind::DerivedRowsManaged:
      return sheet_only("DerivedRowsManaged");
    case Kind::NotASubmissionTarget:
      return sheet_only("NotASubmissionTarget");
    case Kind::MutationForbidden:
      return fmt::format("MutationForbidden {{ sheet_id: {}, op: {} }}", sheet(), quoted(label_));
    case Kind::IngestOverloaded:
      return fmt::format("IngestOverloaded {{ sheet_id: {}, pending: {} }}", sheet(), number_);
    case Kind::Codec:
      return fmt::format("Codec {{ operation: {}, detail: {} }}", quoted(label_), quoted(text_));
    case Kind::Store:
      return fmt::format("Store({})", store_error_->debug());
    case Kind::Columnar:
      // Shows the bare detail, without the prefix that message() puts before it.
      return fmt::format("Columnar {{ detail: {} }}", quoted(text_));
  }
  return {};
}

}  // namespace quorvex::sheet
