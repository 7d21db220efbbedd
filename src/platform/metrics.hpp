// Metrics facade: counters and histograms named "quorvex_*". This tool installs no recorder, so
// every update is dropped; the calls stay so that the engine code reads as the server's does.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvex::platform::metrics {

inline void counter(std::string_view /*name*/, uint64_t /*delta*/ = 1) {}
inline void histogram(std::string_view /*name*/, double /*value*/) {}

}  // namespace quorvex::platform::metrics
