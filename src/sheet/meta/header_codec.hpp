// Stored CBOR form of one column (`Header`) and its nested records (`HeaderDisplay`,
// `OrderedSpec`, `StructureProvenance`): a map of all 14 fields in declaration order, absent
// values as null. Headers live only inside a sheet record.
#pragma once

#include "sheet/domain/header.hpp"
#include "sheet/meta/common.hpp"

namespace quorvex::sheet::meta {

// The caller bounds the nesting first (header_nesting_within).
void cbor_write_header(CborWriter& w, const Header& header);
// True when the header's type, default value and `OrderedSpec` nest at most `limit`
// levels.
bool header_nesting_within(const Header& header, size_t limit);

// One header map (tags skipped; anything but a map "invalid type: {}, expected map").
CborResult<Header> cbor_read_header(CborReader& r);

}  // namespace quorvex::sheet::meta
