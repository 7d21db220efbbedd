// `SheetError`: the one error value of the sheet library. Every fallible operation of the sheet
// service, the columnar bridge and the ingest path returns one; operator commands pass it up as
// the cause of their own error. Each variant has one fixed message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/domain/entry.hpp"
#include "sheet/header_code.hpp"
#include "store/error.hpp"
#include "types/id.hpp"

namespace quorvex::columnar {
class ColumnError;
}

namespace quorvex::sheet {

class SheetError {
 public:
  // Declaration order is part of the contract (debug forms name the variant).
  enum class Kind : uint8_t {
    QuotaExceeded,
    SheetNotFound,
    EntryNotFound,
    HeaderNotFound,
    FormNotFound,
    DuplicateHeaderCode,
    FormSlugConflict,
    PrimaryKeyHeaderInUse,
    PrimaryKeyMissing,
    NotDerived,
    TransformNotEditable,
    RevisionConflict,
    ValueTypeMismatch,
    RequiredCellMissing,
    UniqueViolation,
    UniqueUnsupportedType,
    InvalidDefaultValue,
    InvalidSheetName,
    InvalidHeader,
    InvalidFormSlug,
    InvalidHeaderCode,
    SheetSoftDeleted,
    EntrySoftDeleted,
    FormulaCycle,
    SourceColumnInUse,
    SourceSheetInUse,
    DerivedCycle,
    DerivedRowsManaged,
    NotASubmissionTarget,
    MutationForbidden,
    IngestOverloaded,
    Codec,
    Store,
    Columnar,
  };

  // Texts named "fixed" are literals chosen at the raise site (an operation, a kind, a reason).
  static SheetError quota_exceeded(std::string_view resource, uint32_t limit);
  static SheetError sheet_not_found(types::SheetId id);
  static SheetError entry_not_found(types::SheetId sheet_id, types::EntryId entry_id);
  static SheetError header_not_found(types::SheetId sheet_id, types::HeaderId header_id);
  static SheetError form_not_found(types::FormId id);
  static SheetError duplicate_header_code(types::SheetId sheet_id, std::string code);
  static SheetError form_slug_conflict(std::string slug);
  static SheetError primary_key_header_in_use(types::SheetId sheet_id, types::HeaderId header_id);
  static SheetError primary_key_missing(types::SheetId sheet_id, types::HeaderId header_id);
  static SheetError not_derived(types::SheetId sheet_id);
  static SheetError transform_not_editable(types::SheetId sheet_id, std::string_view reason);
  static SheetError revision_conflict(types::EntryId entry_id, uint64_t expected, uint64_t actual,
                                      std::shared_ptr<const RowWriter> changed_by = nullptr);
  static SheetError value_type_mismatch(types::HeaderId header_id, std::string_view meta_kind,
                                        std::string_view got_kind);
  static SheetError required_cell_missing(types::SheetId sheet_id, types::HeaderId header_id,
                                          std::string code);
  static SheetError unique_violation(types::SheetId sheet_id, types::HeaderId header_id,
                                     std::string code, types::EntryId conflicting_entry_id);
  static SheetError unique_unsupported_type(types::HeaderId header_id, std::string code,
                                            std::string_view meta_kind);
  static SheetError invalid_default_value(types::HeaderId header_id, std::string reason);
  static SheetError invalid_sheet_name(std::string_view reason);
  static SheetError invalid_header(std::string_view reason);
  static SheetError invalid_form_slug(std::string slug, std::string_view reason);
  static SheetError invalid_header_code(HeaderCodeParseError error);
  static SheetError sheet_soft_deleted(types::SheetId sheet_id);
  static SheetError entry_soft_deleted(types::EntryId entry_id);
  static SheetError formula_cycle(types::SheetId sheet_id, types::HeaderId header_id);
  static SheetError source_column_in_use(types::SheetId sheet_id, types::HeaderId header_id,
                                         std::vector<types::SheetId> dependent_derived_sheet_ids);
  static SheetError source_sheet_in_use(types::SheetId source_sheet_id,
                                        std::vector<types::SheetId> dependent_derived_sheet_ids);
  static SheetError derived_cycle(types::SheetId source_sheet_id);
  static SheetError derived_rows_managed(types::SheetId sheet_id);
  static SheetError not_a_submission_target(types::SheetId sheet_id);
  static SheetError mutation_forbidden(types::SheetId sheet_id, std::string_view op);
  static SheetError ingest_overloaded(types::SheetId sheet_id, uint64_t pending);
  // `operation` is a fixed label of the step, e.g. "sheet.decode"; `detail` the codec failure's
  // message. The codec error itself is not kept.
  static SheetError codec(std::string_view operation, std::string detail);
  // Transparent: message and cause are the store error's own.
  static SheetError store(store::StoreError error);
  static SheetError columnar(std::string detail);
  // The column error's message becomes the detail; the error itself is not kept.
  static SheetError columnar(const columnar::ColumnError& error);

  Kind kind() const { return kind_; }
  // The sheet the variant names (`id`, `sheet_id` or `source_sheet_id`).
  const std::optional<types::SheetId>& sheet_id() const { return sheet_id_; }
  // `entry_id`, or `conflicting_entry_id` of UniqueViolation.
  const std::optional<types::EntryId>& entry_id() const { return entry_id_; }
  const std::optional<types::HeaderId>& header_id() const { return header_id_; }
  const std::optional<types::FormId>& form_id() const { return form_id_; }
  // The fixed text: `resource`, `reason`, `meta_kind`, `op` or `operation`.
  const std::string& label() const { return label_; }
  // The owned text: `code`, `slug`, `detail`, `reason` of InvalidDefaultValue, or `got_kind`.
  const std::string& text() const { return text_; }
  // `limit`, `expected`, `pending`.
  uint64_t number() const { return number_; }
  // `actual` of RevisionConflict.
  uint64_t second_number() const { return second_number_; }
  const std::vector<types::SheetId>& dependent_derived_sheet_ids() const { return dependents_; }
  const RowWriter* changed_by() const { return changed_by_.get(); }
  const HeaderCodeParseError* header_code_error() const {
    return header_code_error_ ? &*header_code_error_ : nullptr;
  }
  const store::StoreError* store_error() const { return store_error_ ? &*store_error_ : nullptr; }

  // The display text of the variant, nothing added before or after.
  std::string message() const;
  // The source chain: InvalidHeaderCode names the header-code error; Store the store error's own
  // causes (an I/O error's message for `Io`); every other variant has none.
  std::vector<std::string> causes() const;
  // Structural form: `SheetNotFound { id: sht_… }`, `Store(NotFound)`,
  // `InvalidHeaderCode(BadChar)`.
  std::string debug() const;

 private:
  explicit SheetError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<types::SheetId> sheet_id_;
  std::optional<types::EntryId> entry_id_;
  std::optional<types::HeaderId> header_id_;
  std::optional<types::FormId> form_id_;
  std::string label_;
  std::string text_;
  uint64_t number_ = 0;
  uint64_t second_number_ = 0;
  std::vector<types::SheetId> dependents_;
  std::shared_ptr<const RowWriter> changed_by_;
  std::optional<HeaderCodeParseError> header_code_error_;
  std::optional<store::StoreError> store_error_;
};

}  // namespace quorvex::sheet
