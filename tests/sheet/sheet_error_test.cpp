// The sheet library's error values: every message as users read it, what is deliberately left out
// of a message, the cause chains (a wrapped store error stays transparent) and the debug forms.
#include <gtest/gtest.h>

#include <cerrno>

#include "columnar/error.hpp"
#include "record_test_util.hpp"
#include "sheet/error.hpp"

namespace quorvex::sheet {
namespace {

using testing::id_of;
using types::EntryId;
using types::FormId;

// Only the model is filled in. The other RowWriter fields keep their defaults, which is why the
// debug test below expects batch, actor and at to print as None. The shared pointer to const is
// the form in which revision_conflict takes its optional last argument.
std::shared_ptr<const RowWriter> writer(std::string model) {
  RowWriter w;
  w.model = std::move(model);
  return std::make_shared<const RowWriter>(std::move(w));
}

// Each id gets its own number, so an error that put one id in another's place would not match the
// expected text.
const SheetId kSheet = id_of<SheetId>(1);
const SheetId kOther = id_of<SheetId>(2);
const EntryId kEntry = id_of<EntryId>(3);
const EntryId kConflict = id_of<EntryId>(4);
const HeaderId kHeader = id_of<HeaderId>(5);
const FormId kForm = id_of<FormId>(6);

TEST(SheetErrorTest, EveryVariantRendersItsMessage) {
  // The expected texts are built from to_string(), so the table fixes the wording and the place of
  // each id but not how an id itself is spelled.
  const std::string s = kSheet.to_string(), o = kOther.to_string(), e = kEntry.to_string(),
                    c = kConflict.to_string(), h = kHeader.to_string(), f = kForm.to_string();
  // The position 3 does not show up in the expected message; of the parse errors used here, only
  // the length kind prints its number.
  const auto bad_first = HeaderCodeParseError(HeaderCodeParseError::Kind::kFirstChar, 3);
  struct Case {
    SheetError error;
    std::string message;
  };
  // The order of the rows is part of the test: row i must hold the error whose kind() has the
  // numeric value i. For instance sheet_not_found is row 1 and revision_conflict is row 11. A kind
  // inserted in the middle of the enum therefore needs its row at the same place, and the count
  // below must grow with it.
  const Case cases[] = {
      {SheetError::quota_exceeded("sheets", 50), "quota exceeded: sheets limit of 50 reached"},
      {SheetError::sheet_not_found(kSheet), "sheet " + s + " not found"},
      {SheetError::entry_not_found(kSheet, kEntry), "entry " + e + " not found in sheet " + s},
      {SheetError::header_not_found(kSheet, kHeader), "header " + h + " not found in sheet " + s},
      {SheetError::form_not_found(kForm), "form " + f + " not found"},
      {SheetError::duplicate_header_code(kSheet, "amount"),
       "header code `amount` is already used in sheet " + s},
      {SheetError::form_slug_conflict("intake"), "form slug `intake` is already taken"},
      {SheetError::primary_key_header_in_use(kSheet, kHeader),
       "header " + h + " is the primary key of sheet " + s + "; reassign before removing"},
      {SheetError::primary_key_missing(kSheet, kHeader),
       "primary_key_header_id " + h + " is not a header of sheet " + s},
      {SheetError::not_derived(kSheet), "sheet " + s + " is not a derived group-by sheet"},
      {SheetError::transform_not_editable(kSheet, "join"),
       "cannot re-parameterise the transform of sheet " + s + ": join"},
      {SheetError::revision_conflict(kEntry, 4, 7, writer("m")),
       "entry " + e + " revision conflict: expected 4, actual 7"},
      {SheetError::value_type_mismatch(kHeader, "number", "text"),
       "cell value type mismatch on header " + h + ": meta is `number` but value is `text`"},
      {SheetError::required_cell_missing(kSheet, kHeader, "name"),
       "required column `name` (header " + h + ") of sheet " + s + " must not be empty"},
      {SheetError::unique_violation(kSheet, kHeader, "email", kConflict),
       "column `email` (header " + h + ") of sheet " + s + " is unique; entry " + c +
           " already holds this value"},
      {SheetError::unique_unsupported_type(kHeader, "doc", "file"),
       "column `doc` is of type `file`, which cannot enforce `unique` (supported: text, number, "
       "bool, date, and auto-inferred columns)"},
      {SheetError::invalid_default_value(kHeader, "not a number"),
       "invalid default_value for header " + h + ": not a number"},
      {SheetError::invalid_sheet_name("empty"), "invalid sheet name: empty"},
      {SheetError::invalid_header("no name"), "invalid header: no name"},
      {SheetError::invalid_form_slug("A B", "spaces"), "invalid form slug `A B`: spaces"},
      {SheetError::invalid_header_code(bad_first),
       "invalid header code: header code must start with letter or underscore"},
      {SheetError::sheet_soft_deleted(kSheet),
       "sheet " + s + " is soft-deleted; restore before mutating"},
      {SheetError::entry_soft_deleted(kEntry),
       "entry " + e + " is soft-deleted; restore before mutating"},
      {SheetError::formula_cycle(kSheet, kHeader),
       "formula on header " + h + " in sheet " + s + " would create a dependency cycle"},
      {SheetError::source_column_in_use(kSheet, kHeader, {kOther}),
       "header " + h + " in sheet " + s +
           " is the group-by column of a derived sheet; delete the derived sheet(s) first"},
      {SheetError::source_sheet_in_use(kSheet, {kOther}),
       "sheet " + s + " is the source of a derived sheet; delete the derived sheet(s) first"},
      {SheetError::derived_cycle(kSheet),
       "derived sheet from source " + s + " would create a cycle in the sheet dependency graph"},
      {SheetError::derived_rows_managed(kSheet),
       "sheet " + s + " is a derived group-by sheet; its rows are system-managed"},
      {SheetError::not_a_submission_target(kSheet),
       "sheet " + s +
           " has no submission payloads; only derivation targets written through submit can be "
           "rebuilt from their payloads"},
      {SheetError::mutation_forbidden(kSheet, "delete"),
       "sheet " + s +
           " is append-only \xE2\x80\x94 delete is not allowed (raw sheets accumulate; "
           "dedupe/filter downstream via an engine edge)"},
      {SheetError::ingest_overloaded(kSheet, 10000),
       "sheet " + s + " ingest queue is full (10000 pending); retry after backoff"},
      {SheetError::codec("sheet.decode", "missing field `name`"),
       "codec error during sheet.decode: missing field `name`"},
      {SheetError::store(store::StoreError::not_found()), "key not found"},
      {SheetError::columnar(columnar::ColumnError::column_not_found()),
       "columnar source-of-truth operation failed: column not found"},
  };
  // The loop alone would not notice a row dropped from the end, since the remaining rows would
  // still match their indexes. The fixed count catches that.
  ASSERT_EQ(std::size(cases), 34u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // These are EXPECT checks, so one wrong row does not hide the others. The debug form printed
    // on failure names the variant, which the message alone may not do.
    EXPECT_EQ(static_cast<size_t>(cases[i].error.kind()), i);
    EXPECT_EQ(cases[i].error.message(), cases[i].message) << cases[i].error.debug();
  }
}

TEST(SheetErrorTest, CauseChainsAndTransparentStoreErrors) {
  const auto not_found = SheetError::store(store::StoreError::not_found());
  EXPECT_EQ(not_found.message(), "key not found");
  EXPECT_TRUE(not_found.causes().empty());

  // The store error's own message is the sheet error's message, and the I/O error below it is
  // the only cause: nothing prints twice.
  const auto io_store = store::StoreError::io("/data/wal.bin", platform::IoError::from_errno(EIO));
  // io_store is passed by name and not moved, because the next two checks compare the wrapped
  // error with it.
  const auto io = SheetError::store(io_store);
  EXPECT_EQ(io.message(), io_store.message());
  EXPECT_EQ(io.causes(), io_store.causes());
  // This has to be an ASSERT: with an empty list the test must stop before the next line reads
  // element 0.
  ASSERT_EQ(io.causes().size(), 1u);
  // The expected text comes from the same errno conversion, so the system's wording for EIO is not
  // written into the test.
  EXPECT_EQ(io.causes()[0], platform::IoError::from_errno(EIO).message());

  // A header code error is not transparent like a store error. Its message puts "invalid header
  // code: " in front of the parse error, and the parse error is also listed as a cause, without
  // that prefix. The length 41 is one past the limit of 40.
  const auto code = SheetError::invalid_header_code(
      HeaderCodeParseError(HeaderCodeParseError::Kind::kLength, 41));
  EXPECT_EQ(code.causes(), std::vector<std::string>{"header code must be 1-40 chars, got 41"});

  // These errors are built from plain text or an id, with no error object beneath them, so there
  // is no cause to list. Here columnar takes a string, while the table above passes it a
  // ColumnError.
  for (const auto& e : {SheetError::codec("entry.decode", "x"), SheetError::columnar("y"),
                        SheetError::sheet_not_found(kSheet)}) {
    EXPECT_TRUE(e.causes().empty()) << e.debug();
  }
}

// The fields checked here and absent from the messages are the writer of a conflicting revision,
// the header id of an unsupported unique type and the ids of the dependent sheets.
TEST(SheetErrorTest, DebugFormsCarryFieldsTheMessageLeavesOut) {
  const std::string s = kSheet.to_string(), o = kOther.to_string(), e = kEntry.to_string(),
                    h = kHeader.to_string();
  // The writer may be omitted; the debug form then says None and does not drop the field.
  EXPECT_EQ(SheetError::revision_conflict(kEntry, 1, 2).debug(),
            "RevisionConflict { entry_id: " + e + ", expected: 1, actual: 2, changed_by: None }");
  EXPECT_EQ(SheetError::revision_conflict(kEntry, 1, 2, writer("m")).debug(),
            "RevisionConflict { entry_id: " + e +
                ", expected: 1, actual: 2, changed_by: Some(RowWriter { model: Some(\"m\"), batch: "
                "None, actor: None, at: None }) }");
  EXPECT_EQ(SheetError::unique_unsupported_type(kHeader, "doc", "file").debug(),
            "UniqueUnsupportedType { header_id: " + h + ", code: \"doc\", meta_kind: \"file\" }");
  // The dependents are passed as id 2 and then id 1, and they print in that order.
  EXPECT_EQ(SheetError::source_sheet_in_use(kSheet, {kOther, kSheet}).debug(),
            "SourceSheetInUse { source_sheet_id: " + s + ", dependent_derived_sheet_ids: [" + o +
                ", " + s + "] }");
  // The wrapper is invisible in message() but visible here, so a log of the debug form still tells
  // a sheet error from a bare store error.
  EXPECT_EQ(SheetError::store(store::StoreError::not_found()).debug(), "Store(NotFound)");
  // A length error prints the offending length, here 0, just below the allowed range. The kChar
  // case that follows is given position 2 and prints no number.
  EXPECT_EQ(
      SheetError::invalid_header_code(HeaderCodeParseError(HeaderCodeParseError::Kind::kLength, 0))
          .debug(),
      "InvalidHeaderCode(BadLength(0))");
  EXPECT_EQ(
      SheetError::invalid_header_code(HeaderCodeParseError(HeaderCodeParseError::Kind::kChar, 2))
          .debug(),
      "InvalidHeaderCode(BadChar)");
  EXPECT_EQ(SheetError::sheet_not_found(kSheet).debug(), "SheetNotFound { id: " + s + " }");
  EXPECT_EQ(SheetError::codec("index.decode", "bad").debug(),
            "Codec { operation: \"index.decode\", detail: \"bad\" }");
}

}  // namespace
}  // namespace quorvex::sheet
