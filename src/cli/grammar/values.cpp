// Value checks and name similarity for the command-line engine.
#include "cli/grammar/values.hpp"

#include <algorithm>
#include <utility>

namespace quorvex::cli::grammar {

// Reads unsigned decimals up to a maximum set by the caller, and ranks candidate names by their
// likeness to a mistyped one. parse_unsigned reports failure as an UnsignedError, which
// unsigned_error_text turns into words. similar_names takes its score and order from jaro, while
// edit_distance can admit a candidate that the score rejects. The functions keep no state and
// compare bytes, so a multibyte UTF-8 character counts as several units.
std::expected<std::uint64_t, UnsignedError> parse_unsigned(std::string_view text,
                                                           std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(UnsignedError::kEmpty);
  std::uint64_t value = 0;
  bool too_large = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(UnsignedError::kInvalidDigit);
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Compares before multiplying. With max 255 and value 25, digit 5 passes because (255 - 5) /
    // 10 is 25, but digit 6 gives 24 and sets too_large. The loop still goes on, so a later
    // non-digit is reported as invalid rather than too large.
    if (value > (max - digit) / 10) too_large = true;
    if (!too_large) value = value * 10 + digit;
  }
  if (too_large) return std::unexpected(UnsignedError::kTooLarge);
  return value;
}

std::string_view unsigned_error_text(UnsignedError e) {
  switch (e) {
    case UnsignedError::kEmpty:
      return "cannot parse an integer from an empty string";
    case UnsignedError::kInvalidDigit:
      return "not an unsigned decimal integer";
    case UnsignedError::kTooLarge:
      return "number too large to fit in the target type";
  }
  return "invalid number";
}

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal characters match only when their positions differ by at most `window`: two names of
  // length 6 give 6 / 2 - 1 = 2. The guard on the next line stops a half of 0 from wrapping.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_hit(a.size(), false);
  std::vector<bool> b_hit(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (b_hit[j] || a[i] != b[j]) continue;
      a_hit[i] = b_hit[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    // Each swapped pair is counted twice, hence the division by 2 below. `martha` and `marhta`
    // have 6 matches and 2 such positions: (1 + 1 + 5/6) / 3, about 0.944.
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Optimal string alignment: insertions, deletions, substitutions and adjacent transpositions.
  const std::size_t w = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * w);
  for (std::size_t i = 0; i <= a.size(); ++i) d[i * w] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t best =
          std::min({d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1, d[(i - 1) * w + j - 1] + cost});
      // Lets `ab` become `ba` for 1 edit instead of 2 substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        best = std::min(best, d[(i - 2) * w + j - 2] + 1);
      }
      d[i * w + j] = best;
    }
  }
  return d[a.size() * w + b.size()];
}

std::vector<std::string> similar_names(std::string_view input,
                                       const std::vector<std::string>& candidates) {
  // Similar enough: a high Jaro similarity, or a small edit distance for the length (which
  // catches short typos such as a dropped letter that Jaro scores low).
  constexpr double kThreshold = 0.7;
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& c : candidates) {
    double score = jaro(input, c);
    // Allows one edit per three bytes of the shorter name, but at least one: lengths 7 and 6 allow
    // 2.
    std::size_t allowed = std::max<std::size_t>(1, std::min(input.size(), c.size()) / 3);
    if (score > kThreshold || edit_distance(input, c) <= allowed) scored.emplace_back(score, c);
  }
  // Stability keeps candidates with equal scores in the order they were passed in.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& l, const auto& r) { return l.first > r.first; });
  std::vector<std::string> out;
  for (auto& [score, name] : scored) out.push_back(std::move(name));
  return out;
}

}  // namespace quorvex::cli::grammar
