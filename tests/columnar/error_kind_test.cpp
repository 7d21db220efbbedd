/*
 * Pins the exact text that column kinds and column errors render to, together with the scale a
 * decimal kind works at and the number of causes an error carries. Values are built through their
 * factories and compared as strings, so a change of wording fails here.
 */
#include <gtest/gtest.h>

#include "columnar/error.hpp"
#include "columnar/kind.hpp"

namespace quorvex::columnar {
namespace {

TEST(ColumnKind, MetaStrings) {
  struct Case {
    ColumnKind kind;
    const char* meta;
  };
  for (const Case& c :
       {Case{ColumnKind::boolean(), "bool"}, Case{ColumnKind::decimal(0), "decimal:0"},
        Case{ColumnKind::decimal(2), "decimal:2"}, Case{ColumnKind::decimal(-3), "decimal:-3"},
        Case{ColumnKind::decimal(-128), "decimal:-128"}, Case{ColumnKind::timestamp(), "timestamp"},
        Case{ColumnKind::text(), "text"}, Case{ColumnKind::encoded(), "encoded"}}) {
    EXPECT_EQ(c.kind.to_meta_string(), c.meta);
  }
  // A negative scale is kept in the meta string and in debug(), yet effective_scale() turns -3
  // into 0, while 7 stays 7.
  EXPECT_EQ(ColumnKind::decimal(-3).effective_scale(), 0);
  EXPECT_EQ(ColumnKind::decimal(7).effective_scale(), 7);
  EXPECT_EQ(ColumnKind::decimal(-3).debug(), "Decimal { scale: -3 }");
}

TEST(ColumnError, MessagesAndCauses) {
  EXPECT_EQ(ColumnError::row_out_of_bounds(5, 3).message(), "row index 5 out of bounds (len = 3)");
  EXPECT_EQ(ColumnError::wal_codec("encode", "record exceeds 4GiB").message(),
            "columnar wal codec (encode): record exceeds 4GiB");
  EXPECT_EQ(ColumnError::column_not_found().message(), "column not found");
  EXPECT_EQ(ColumnError::type_mismatch("text", "bool").message(),
            "type mismatch: column expects text, got bool");
  auto io = ColumnError::wal_io("/d/coldelta", platform::IoError::from_errno(ENOSPC));
  EXPECT_EQ(io.causes().size(), 1u);
  // The system's wording for ENOSPC is not spelled out: the expected text is put together from the
  // error's own single cause.
  EXPECT_EQ(io.message(), "columnar wal io at /d/coldelta: " + io.causes()[0]);
  EXPECT_TRUE(ColumnError::wal_corruption("/d/coldelta", "x").causes().empty());
  EXPECT_TRUE(ColumnError::arrow("bad").causes().empty());
  EXPECT_EQ(ColumnError::arrow("bad").debug(), "Arrow(\"bad\")");
}

}  // namespace
}  // namespace quorvex::columnar
