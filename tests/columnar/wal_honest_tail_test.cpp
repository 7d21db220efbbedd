// Torn tails of the column log as a crash leaves them in ordinary records (a snapshot's bitmaps
// and values, cell text): every one is judged torn (and so cut), never refused as not judged,
// whatever the bytes; the judgement's work is counted and shown.
#include <gtest/gtest.h>

#include "columnar/wal.hpp"
#include "support/store_fixture.hpp"
#include "support/torn_tail_shapes.hpp"

namespace quorvex::columnar {
namespace {

namespace fx = testing::store_fixture;
namespace shapes = testing::torn_tail;

const std::string kWhole = fx::frame("\x01\x1E" + std::string(fx::kSheetA) + std::string(40, '\0'));

// A whole frame, then a record (the envelope, then `body`) torn 100 bytes short of its end.
std::string torn_record(const std::string& body) {
  const std::string torn = fx::frame("\xF1\xD0\x01" + body);
  return kWhole + torn.substr(0, torn.size() - 100);
}

TEST(ColumnWalHonestTailTest, OrdinaryRecordsTornAreCutNeverNotJudged) {
  shapes::expect_honest_tails_cut("column log", kWhole.size(), torn_record,
                                  wal::tail_record_check());
}

TEST(ColumnWalHonestTailTest, TheLogsReaderFindsATornTail) {
  shapes::expect_reader_finds_torn_tail(kWhole.size(), torn_record, wal::tail_record_check());
}

}  // namespace
}  // namespace quorvex::columnar
