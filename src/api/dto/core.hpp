// Schemas of the core types as the API document shows them: one per identifier type, and those of
// the cell value, cell kind, formula error, reference kind, reference, on-delete action and
// relation kind. Each function returns a fresh schema and cannot fail.
#pragma once

#include <string>

#include "api/schema.hpp"
#include "types/id.hpp"

namespace quorvex::api::dto {

// {"type": "string", "format": "ulid", "description": ..., "examples": ["<prefix>_<ULID>"]}, filled
// in from the identifier type's name and text prefix.
Schema id_schema(std::string_view type_name, std::string_view prefix);

template <class Id>
requires types::kIsTypedId<Id> Schema id_schema() { return id_schema(Id::kName, Id::kPrefix); }

Schema cell_value_schema();
Schema cell_kind_schema();
Schema formula_error_schema();
Schema ref_kind_schema();
Schema reference_schema();
Schema on_delete_schema();
Schema relation_kind_schema();

}  // namespace quorvex::api::dto
