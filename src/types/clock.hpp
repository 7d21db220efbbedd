// The storage engine's time source: the `ClockImpl` interface and the wall clock `SystemClock`.
// Clocks are shared as std::shared_ptr<ClockImpl>; a holder never knows which one it has.
#pragma once

#include <memory>

#include "types/date_time.hpp"

namespace quorvex::types {

class ClockImpl {
 public:
  virtual ~ClockImpl() = default;
  // The current UTC instant, nanosecond resolution. Never fails; callable from any thread.
  virtual DateTime now() const = 0;
};

// The system's real-time clock. Stateless, so it needs no lock.
class SystemClock final : public ClockImpl {
 public:
  DateTime now() const override;
};

// A shared wall clock, as handed to the sheet service.
std::shared_ptr<ClockImpl> make_system_clock();

}  // namespace quorvex::types
