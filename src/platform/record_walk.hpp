// What the logs' record walks share. Each log reads a record by one walk, written once, that both
// decodes it for replay and checks it for the torn-tail judgement (`tail_judge.hpp`): the walk is
// a template over what it does with each element it reads. `Build` keeps it; `Charge` charges it
// to a `CheckMeter` before it is touched and keeps nothing, so that a check's memory does not grow
// with the payload. A CBOR reader charges the meter itself, a head at a time
// (`cbor::CborReader::check_with`), and its readers then keep nothing either.
#pragma once

#include <cstdint>
#include <type_traits>

namespace quorvex::platform::frame {

// What a record check spends, in the units of the judgement's budget (`detail::tail_budget`). A
// check charges what it does, before doing it: each element it decodes (`kElementCharge`: a
// field, an item of a CBOR record, a list element, an operation of a batch, a skipped entry and
// what it nests, a chunk of an indefinite-length item) and each byte of text it validates beyond
// reading it (`kTextByteCharge`: a JSON cell's text). Once a charge would pass what is left, the
// meter refuses it and the check must return at once; its answer is then not used, and the
// judgement answers `NotJudged`. Not copyable: one meter is one call of a check.
class CheckMeter {
 public:
  explicit CheckMeter(uint64_t allowance) : left_(allowance) {}
  CheckMeter(const CheckMeter&) = delete;
  CheckMeter& operator=(const CheckMeter&) = delete;

  // Counts `units`; false, counting nothing, when they pass what is left.
  bool charge(uint64_t units) {
    if (units > left_) {
      stopped_ = true;
      return false;
    }
    left_ -= units;
    spent_ += units;
    return true;
  }
  bool stopped() const { return stopped_; }
  uint64_t spent() const { return spent_; }

 private:
  uint64_t left_;
  uint64_t spent_ = 0;
  bool stopped_ = false;
};

// The charges of a record check (see `CheckMeter`), measured so that a unit costs about what it
// does elsewhere in the judgement: the time to read a byte and scan it once.
inline constexpr uint64_t kElementCharge = 16;
inline constexpr uint64_t kTextByteCharge = 2;

// A record walk that builds what it reads: replay. Charging is free and never refused.
struct Build {
  static constexpr bool kKeeps = true;
  static constexpr bool charge(uint64_t) { return true; }
  static constexpr CheckMeter* meter() { return nullptr; }
};

// A record walk that checks: each element is charged to the meter before it is read, and dropped.
class Charge {
 public:
  static constexpr bool kKeeps = false;
  explicit Charge(CheckMeter& meter) : meter_(&meter) {}
  bool charge(uint64_t units) const { return meter_->charge(units); }
  CheckMeter* meter() const { return meter_; }

 private:
  CheckMeter* meter_;
};

// What a walk gives for an element: the element when it builds, nothing when it checks.
struct Dropped {};
template <class Sink, class T>
using Kept = std::conditional_t<Sink::kKeeps, T, Dropped>;

}  // namespace quorvex::platform::frame

// In a walk returning `std::expected`: evaluates `expr` (an `std::expected`), returns its error,
// or declares `var` holding its value.
#define QX_WALK_TRY(var, expr)                                      \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r).error()); \
  [[maybe_unused]] auto var = std::move(*var##_r)

// As `QX_WALK_TRY`, dropping the value: for what a check reads only to know it is there.
#define QX_WALK_DROP(expr)                                                                         \
  do {                                                                                             \
    if (auto qx_walked = (expr); !qx_walked) return std::unexpected(std::move(qx_walked).error()); \
  } while (false)
