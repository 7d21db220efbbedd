// Structured logging to standard error, filtered by the QUORVEX_LOG directive (default "warn").
// Events carry a target (the area, e.g. "quorvex_store"), a message and named fields.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvex::platform::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string_view name;
  std::string value;
};

// Reads the filter from QUORVEX_LOG and the colour choice from NO_COLOR. Safe to call again
// (tests do); before the first call the filter is "warn".
void init_from_env();

// Sets the filter directive directly: "warn", "quorvex_store=debug", "info,quorvex_cli=trace".
void set_filter(std::string_view directive);

bool enabled(Level level, std::string_view target);

// Writes one event line to standard error when the filter lets it through.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}

}  // namespace quorvex::platform::log
