#include "platform/log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/terminal_text.hpp"
#include "platform/time.hpp"
#include "platform/utf8.hpp"

namespace quorvex::platform::log {
namespace {

struct Directive {
  std::string target;  // empty: applies to every target
  Level level;
};

struct State {
  std::mutex mu;
  std::vector<Directive> directives{{"", Level::Warn}};
  bool colour = false;
};

State& state() {
  static State s;
  return s;
}

bool parse_level(std::string_view text, Level& out) {
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (lower == "error")
    out = Level::Error;
  else if (lower == "warn")
    out = Level::Warn;
  else if (lower == "info")
    out = Level::Info;
  else if (lower == "debug")
    out = Level::Debug;
  else if (lower == "trace")
    out = Level::Trace;
  else
    return false;
  return true;
}

// Level 0 means "off". A value with a directive that does not parse falls back to "warn" whole.
std::vector<Directive> parse(std::string_view text) {
  std::vector<Directive> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = text.substr(pos, comma - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) {
      size_t eq = item.find('=');
      Level level;
      if (eq == std::string_view::npos) {
        // A directive is a bare level or `target=level`; any other word voids the filter.
        if (item == "off")
          out.push_back({"", static_cast<Level>(0)});
        else if (parse_level(item, level))
          out.push_back({"", level});
        else
          return {{"", Level::Warn}};
      } else {
        std::string_view lv = item.substr(eq + 1);
        if (lv == "off")
          out.push_back({std::string(item.substr(0, eq)), static_cast<Level>(0)});
        else if (parse_level(lv, level))
          out.push_back({std::string(item.substr(0, eq)), level});
        else
          return {{"", Level::Warn}};  // one bad directive voids the whole filter
      }
    }
    pos = comma + 1;
  }
  if (out.empty()) out.push_back({"", Level::Warn});
  return out;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "";
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

}  // namespace

void set_filter(std::string_view directive) {
  auto parsed = parse(directive);
  std::lock_guard lock(state().mu);
  state().directives = std::move(parsed);
}

void init_from_env() {
  // A value that is not UTF-8 counts as unset for both variables.
  const char* filter = std::getenv("QUORVEX_LOG");
  bool filter_usable = filter != nullptr && is_valid_utf8(filter);
  set_filter(filter_usable ? std::string_view(filter) : std::string_view("warn"));
  // Colour stays on unless NO_COLOR holds a non-empty value, whether or not stderr is a terminal.
  const char* no_colour = std::getenv("NO_COLOR");
  bool colour = no_colour == nullptr || *no_colour == '\0' || !is_valid_utf8(no_colour);
  std::lock_guard lock(state().mu);
  state().colour = colour;
}

bool enabled(Level level, std::string_view target) {
  std::lock_guard lock(state().mu);
  // The most specific directive whose target is a prefix of this one wins.
  const Directive* best = nullptr;
  for (const auto& d : state().directives) {
    if (!d.target.empty() &&
        !(target.starts_with(d.target) &&
          (target.size() == d.target.size() || target.substr(d.target.size()).starts_with("::")))) {
      continue;
    }
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  if (best == nullptr) return false;
  return static_cast<int>(level) <= static_cast<int>(best->level);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  bool colour;
  {
    std::lock_guard lock(state().mu);
    colour = state().colour;
  }
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string line = format_rfc3339_micros(now);
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_name(level);
  if (colour) line += "\x1b[0m";
  line += ' ';
  // Messages and fields carry outside text (paths, names, a server's words): they reach the
  // terminal made safe, while the level's own colour sequences stay.
  std::string text(target);
  text += ": ";
  text += message;
  for (const auto& f : fields) {
    text += ' ';
    text += f.name;
    text += '=';
    text += f.value;
  }
  line += terminal_safe(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quorvex::platform::log
