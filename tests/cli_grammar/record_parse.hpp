// Test helpers: run the whole command tree in-process and pull the one record a command line
// yields out of the nested `Commands` enumerations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/grammar/args.hpp"

// Expected records are written with designated initializers that leave every other field at its
// default on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quorvex::cli::grammar::testing {

// Parses `quorvex <words...>` against `env`.
inline ParseOutcome run(std::vector<std::string> words, const Env& env = {}) {
  words.insert(words.begin(), "quorvex");
  return parse(std::move(words), env);
}

template <class... Ts>
std::true_type is_variant_probe(const std::variant<Ts...>*);
std::false_type is_variant_probe(...);
template <class A>
inline constexpr bool kIsEnumeration =
    decltype(is_variant_probe(static_cast<const A*>(nullptr)))::value;

// An enumeration as its std::variant base (`V::variant` would name a constructor when V is a
// std::variant itself).
template <class... Ts>
const std::variant<Ts...>& as_variant(const std::variant<Ts...>& v) {
  return v;
}

// The record of exact type `T` somewhere below `v`, or null.
template <class T, class V>
const T* find_record(const V& v) {
  return std::visit(
      [](const auto& alt) -> const T* {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, T>) {
          return &alt;
        } else if constexpr (kIsEnumeration<A>) {
          return find_record<T>(as_variant(alt));
        } else {
          return nullptr;
        }
      },
      as_variant(v));
}

// Parses a command line that must succeed and yield a record of type `T`; a failure is reported
// (with the parser's output) and a default record returned.
template <class T>
T record(std::vector<std::string> words, const Env& env = {}) {
  std::string line;
  for (const auto& w : words) line += " " + w;
  ParseOutcome o = run(std::move(words), env);
  if (!o.args) {
    ADD_FAILURE() << "quorvex" << line << " did not parse: status " << o.status << "\n"
                  << o.out << o.err;
    return T{};
  }
  const T* r = find_record<T>(o.args->command);
  if (r == nullptr) {
    ADD_FAILURE() << "quorvex" << line << " yielded another record";
    return T{};
  }
  return *r;
}

// One row of a command-line → record table.
template <class T>
struct Case {
  std::vector<std::string> words;
  Env env;
  T want;
};

// Checks every row of a table: each command line parses to exactly its record.
template <class T>
void expect_records(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(record<T>(c.words, c.env), c.want) << ::testing::PrintToString(c.words);
  }
}

// The help page of the command named by `words`, as printed for `--help`.
inline std::string help_of(std::vector<std::string> words) {
  words.push_back("--help");
  ParseOutcome o = run(std::move(words));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.err.empty()) << o.err;
  return o.out;
}

// A command line the parser must refuse as a usage error.
inline void expect_usage_error(std::vector<std::string> words, const Env& env = {}) {
  std::string line;
  for (const auto& w : words) line += " " + w;
  ParseOutcome o = run(std::move(words), env);
  EXPECT_FALSE(o.args.has_value()) << "quorvex" << line;
  EXPECT_EQ(o.status, 2) << "quorvex" << line;
  EXPECT_TRUE(o.out.empty()) << "quorvex" << line << "\n" << o.out;
  EXPECT_FALSE(o.err.empty()) << "quorvex" << line;
}

// A usage error whose report on standard error names `fragment` (the reason or the argument).
inline void expect_usage_error_naming(std::vector<std::string> words, const std::string& fragment,
                                      const Env& env = {}) {
  ParseOutcome o = run(words, env);
  expect_usage_error(std::move(words), env);
  EXPECT_NE(o.err.find(fragment), std::string::npos) << "missing: " << fragment << "\n" << o.err;
}

// Position of `needle` in `hay`, failing the test when it is missing.
inline size_t position_of(const std::string& hay, const std::string& needle) {
  size_t at = hay.find(needle);
  EXPECT_NE(at, std::string::npos) << "missing: " << needle << "\nin:\n" << hay;
  return at;
}

// True when every needle appears in `hay`, in the given order.
inline bool appear_in_order(const std::string& hay, const std::vector<std::string>& needles) {
  size_t from = 0;
  for (const auto& n : needles) {
    size_t at = hay.find(n, from);
    if (at == std::string::npos) return false;
    from = at + n.size();
  }
  return true;
}

// The quoted texts that the help page of the command at `path` must show, byte for byte.
struct HelpCase {
  std::vector<std::string> path;
  std::vector<std::string> texts;
};

inline void expect_help_shows(const HelpCase& c) {
  std::string help = help_of(c.path);
  std::string name;
  for (const auto& p : c.path) name += " " + p;
  for (const auto& t : c.texts) {
    EXPECT_NE(help.find(t), std::string::npos) << "help of" << name << " lacks: " << t << "\n"
                                               << help;
  }
}

// One row of a help page: its left column (`--name <NAME>`, `<SID>`) and the help text that must
// follow it on the same line (before any `[env: …]` or `[default: …]`).
struct RowCase {
  std::vector<std::string> path;
  std::string left;
  std::string text;
};

inline void expect_row(const RowCase& c) {
  std::string help = help_of(c.path);
  std::string name;
  for (const auto& p : c.path) name += " " + p;
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    std::string line = help.substr(start, end - start);
    start = end + 1;
    size_t lead = line.find_first_not_of(' ');
    if (lead == std::string::npos || line.compare(lead, c.left.size() + 1, c.left + " ") != 0) {
      continue;
    }
    size_t text_at = line.find_first_not_of(' ', lead + c.left.size());
    std::string shown = text_at == std::string::npos ? std::string() : line.substr(text_at);
    // The text, then at most the bracketed environment variable and default.
    std::string rest = shown.substr(std::min(shown.size(), c.text.size()));
    EXPECT_TRUE(shown.starts_with(c.text) && (rest.empty() || rest.starts_with(" [")))
        << "row " << c.left << " of" << name << " shows: " << shown;
    return;
  }
  ADD_FAILURE() << "help of" << name << " has no row " << c.left << "\n" << help;
}

// The option rows of the four connection flags, in their order.
inline const std::vector<std::string>& conn_flags() {
  static const std::vector<std::string> kFlags = {
      "--url <URL>", "--token <TOKEN>", "--workspace <WORKSPACE>", "--timeout-secs <TIMEOUT_SECS>"};
  return kFlags;
}

}  // namespace quorvex::cli::grammar::testing
