// Torn tails of the record log as a crash leaves them in ordinary records: every one is judged
// torn (and so cut), never refused as not judged, whatever the value's bytes; the judgement's work
// is counted and shown.
#include <gtest/gtest.h>

#include "store/wal.hpp"
#include "support/store_fixture.hpp"
#include "support/torn_tail_shapes.hpp"

namespace quorvex::store {
namespace {

namespace fx = testing::store_fixture;
namespace shapes = testing::torn_tail;

const std::string kWhole = fx::frame(fx::checkpoint_record("a"));

// A whole frame, then a `Put` whose value is `value` torn 100 bytes short of its end.
std::string torn_put(const std::string& value) {
  const std::string torn = fx::frame(fx::put_record(fx::metadata_key("ns", "big"), value));
  return kWhole + torn.substr(0, torn.size() - 100);
}

TEST(WalHonestTailTest, OrdinaryValuesTornAreCutNeverNotJudged) {
  shapes::expect_honest_tails_cut("record log", kWhole.size(), torn_put, wal::tail_record_check());
}

TEST(WalHonestTailTest, TheLogsReaderFindsATornTail) {
  shapes::expect_reader_finds_torn_tail(kWhole.size(), torn_put, wal::tail_record_check());
}

}  // namespace
}  // namespace quorvex::store
