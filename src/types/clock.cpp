// The wall clock.
#include "types/clock.hpp"

namespace quorvex::types {

DateTime SystemClock::now() const { return DateTime::now(); }

std::shared_ptr<ClockImpl> make_system_clock() { return std::make_shared<SystemClock>(); }

}  // namespace quorvex::types
