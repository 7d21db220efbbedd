// The command-tree data model, extraction errors and the typed read-back of matched values.
#include "cli/grammar/engine.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/grammar/values.hpp"

// Holds the command tree as data and the typed reads over what was matched against it. The `Arg`
// setters build an argument, `Command` owns arguments and subcommands in declaration order, and
// `Matches` pairs each `Arg` with the `Slot` at the same index. `Matches` only points at its
// `Command`, and its slots are sized once, so the tree must be complete before parsing and outlive
// the reads. Failures go two ways: an absent value comes back as an `ExtractError`, while a wrong
// id, type or arity ends the process.
extern char** environ;

namespace quorvex::cli::grammar {
namespace {

// Converts ASCII letters by hand, so the result does not depend on the locale: `golden_file`
// becomes `GOLDEN_FILE`, and other bytes stay as they are.
std::string upper(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string dashed(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Used for the wording of `definition_mismatch`. Having no `default` lets compilers warn when an
// enumerator is added without a name here.
std::string_view type_name(ValueType t) {
  switch (t) {
    case ValueType::kFlag:
      return "flag";
    case ValueType::kText:
      return "text";
    case ValueType::kPath:
      return "path";
    case ValueType::kU64:
      return "unsigned 64-bit integer";
    case ValueType::kU32:
      return "unsigned 32-bit integer";
    case ValueType::kUsize:
      return "word-sized unsigned integer";
    case ValueType::kChoice:
      return "closed set of values";
  }
  return "?";
}

}  // namespace

Env environment_snapshot() {
  Env env;
  // `environ` itself may be null, for instance after `clearenv`, so the pointer is tested as well
  // as the terminating null entry.
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    std::string_view entry(*p);
    // Splits at the first `=` only: `A=b=c` gives the name `A` and the value `b=c`. Entries
    // without `=` are skipped, and `emplace` keeps the first of two entries with the same name.
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

// --- Arg ---------------------------------------------------------------------------------------

Arg::Arg(std::string id, ValueType type, bool positional)
    : id_(std::move(id)), type_(type), positional_(positional) {
  // A positional keeps an empty long flag, and a flag keeps an empty value name because it takes
  // no value.
  if (!positional_) long_ = dashed(id_);
  if (type_ != ValueType::kFlag) value_name_ = upper(id_);
}

Arg Arg::flag(std::string id) { return Arg(std::move(id), ValueType::kFlag, false); }

Arg Arg::option(std::string id, ValueType type) { return Arg(std::move(id), type, false); }

Arg Arg::positional(std::string id, ValueType type) { return Arg(std::move(id), type, true); }

// Like the other setters, callable only on an rvalue, and it returns a new `Arg` moved out of this
// one. A chain on a temporary therefore works directly, while a named `Arg` must be moved first
// and its result used.
Arg Arg::help(std::string text) && {
  help_ = std::move(text);
  return std::move(*this);
}

Arg Arg::required() && {
  required_ = true;
  return std::move(*this);
}

Arg Arg::default_value(std::string value) && {
  default_ = std::move(value);
  return std::move(*this);
}

Arg Arg::env(std::string name, const Env& env) && {
  auto it = env.find(name);
  // The lookup must come before `name` is moved away below. The name is recorded even when the
  // variable is unset, and a variable set to nothing is stored as an empty string, distinct from
  // nullopt.
  if (it != env.end()) env_value_ = it->second;
  env_name_ = std::move(name);
  return std::move(*this);
}

Arg Arg::multiple() && {
  multiple_ = true;
  return std::move(*this);
}

Arg Arg::delimiter(char delimiter) && {
  delimiter_ = delimiter;
  // An argument that can be split yields a list, so it has to be read with `texts`; the
  // single-value reads abort on it. The same holds for `greedy`.
  multiple_ = true;
  return std::move(*this);
}

Arg Arg::greedy() && {
  greedy_ = true;
  multiple_ = true;
  return std::move(*this);
}

Arg Arg::short_flag(char c) && {
  short_ = c;
  return std::move(*this);
}

Arg Arg::value_name(std::string name) && {
  value_name_ = std::move(name);
  return std::move(*this);
}

Arg Arg::choices(std::vector<std::string> values) && {
  choices_ = std::move(values);
  return std::move(*this);
}

Arg Arg::conflicts_with(std::string id) && {
  conflicts_.push_back(std::move(id));
  return std::move(*this);
}

// Examples: a required `row` positional shows as `<ROW>`, an optional `path` as `[PATH]`, the flag
// `json` as `--json`. A positional with a default but without `required()` is shown in brackets.
std::string Arg::display() const {
  if (positional_) {
    std::string core = "<" + value_name_ + ">";
    if (!required_) core = "[" + value_name_ + "]";
    if (multiple_) core += "...";
    return core;
  }
  std::string out = "--" + long_;
  if (type_ != ValueType::kFlag) {
    out += " <" + value_name_ + ">";
    // Only a greedy option gets the dots, since one occurrence takes several values; an option
    // that is merely repeatable takes one value each time and is shown without them.
    if (greedy_) out += "...";
  }
  return out;
}

// --- Command -----------------------------------------------------------------------------------

Command::Command(std::string name, std::string about)
    : name_(std::move(name)), about_(std::move(about)) {}

Command& Command::arg(Arg a) {
  args_.push_back(std::move(a));
  return *this;
}

// Takes the child by value and returns the parent, so a child must be fully built before it is
// added. Adding may reallocate the vector and invalidate pointers obtained from `find_subcommand`.
Command& Command::subcommand(Command c) {
  subcommands_.push_back(std::move(c));
  return *this;
}

Command& Command::version(std::string v) {
  version_ = std::move(v);
  return *this;
}

// With duplicate ids the first declaration wins, as it does in `Matches::slot`. The pointer refers
// into `args_` and may dangle after another `arg` call.
const Arg* Command::find_arg(std::string_view id) const {
  for (const auto& a : args_) {
    if (a.id() == id) return &a;
  }
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view name) const {
  for (const auto& c : subcommands_) {
    if (c.name() == name) return &c;
  }
  return nullptr;
}

// --- ExtractError ------------------------------------------------------------------------------

ExtractError ExtractError::missing_argument(std::string_view id) {
  return ExtractError(Kind::kMissingRequiredArgument,
                      "the following required argument was not provided: " + std::string(id));
}

ExtractError ExtractError::missing_subcommand() {
  return ExtractError(Kind::kMissingSubcommand,
                      "a subcommand is required but one was not provided");
}

ExtractError ExtractError::invalid_subcommand(std::string_view name) {
  return ExtractError(Kind::kInvalidSubcommand,
                      "the subcommand '" + std::string(name) + "' wasn't recognized");
}

void definition_mismatch(std::string_view id, std::string_view detail) {
  std::string text = "Mismatch between definition and access of `" + std::string(id) + "`. " +
                     std::string(detail) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  // `abort` is not required to flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// --- Matches -----------------------------------------------------------------------------------

Matches::Matches(const Command* command) : command_(command), slots_(command->args().size()) {}
// The nested matches sit behind a `unique_ptr`, so a move keeps their address. A
// `SubcommandMatch::name` taken earlier does not have that guarantee, because it views
// `sub_name_`, whose characters may move with the object.
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;

// Hands out borrowed references: the name views `sub_name_` and the pointer stays owned by `sub_`.
Extracted<SubcommandMatch> Matches::subcommand() const {
  if (!sub_) return std::unexpected(ExtractError::missing_subcommand());
  return SubcommandMatch{sub_name_, sub_.get()};
}

// The gate for every typed read. It finds the argument by id, then checks type and arity against
// the declaration before giving out the slot of the same index. Reading the greedy `set` through
// `text`, for example, passes the type check and then aborts with "Declared with many values, read
// as one."
const Matches::Slot& Matches::slot(std::string_view id, ValueType want, bool want_list) const {
  const auto& args = command_->args();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].id() != id) continue;
    const Arg& a = args[i];
    if (a.type() != want) {
      definition_mismatch(id, "Declared as " + std::string(type_name(a.type())) + ", read as " +
                                  std::string(type_name(want)) + ".");
    }
    if (a.is_multiple() != want_list) {
      definition_mismatch(id, a.is_multiple() ? "Declared with many values, read as one."
                                              : "Declared with one value, read as many.");
    }
    return slots_[i];
  }
  // No return is needed after this, because `definition_mismatch` is declared `[[noreturn]]`.
  definition_mismatch(id, "No argument of `" + command_->name() + "` has this id.");
}

Extracted<std::string> Matches::text(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kText, false);
  // Presence is judged by the number of stored values, not by their content, so an empty string
  // that was given counts as a value.
  if (s.values.empty()) return std::unexpected(ExtractError::missing_argument(id));
  return s.values.front();
}

Extracted<std::filesystem::path> Matches::path(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kPath, false);
  if (s.values.empty()) return std::unexpected(ExtractError::missing_argument(id));
  return std::filesystem::path(s.values.front());
}

Extracted<std::uint64_t> Matches::u64(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kU64, false);
  if (s.values.empty()) return std::unexpected(ExtractError::missing_argument(id));
  // Slots hold text, so the number is converted on each read. Values are expected to have been
  // checked while parsing; text that does not convert here would read as 0.
  return parse_unsigned(s.values.front(), UINT64_MAX).value_or(0);
}

Extracted<std::uint32_t> Matches::u32(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kU32, false);
  if (s.values.empty()) return std::unexpected(ExtractError::missing_argument(id));
  // The limit handed to `parse_unsigned` matches the target width, so it has to change together
  // with the cast.
  return static_cast<std::uint32_t>(parse_unsigned(s.values.front(), UINT32_MAX).value_or(0));
}

Extracted<std::size_t> Matches::usize(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kUsize, false);
  if (s.values.empty()) return std::unexpected(ExtractError::missing_argument(id));
  return static_cast<std::size_t>(parse_unsigned(s.values.front(), SIZE_MAX).value_or(0));
}

Extracted<std::string> Matches::choice(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kChoice, false);
  if (s.values.empty()) return std::unexpected(ExtractError::missing_argument(id));
  return s.values.front();
}

Extracted<bool> Matches::flag(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kFlag, false);
  // A freshly constructed slot is `kAbsent`, which is an error here; an omitted flag reads as
  // false only because the parser assigns it a source. Giving the flag twice still reads as true.
  if (s.source == Source::kAbsent) return std::unexpected(ExtractError::missing_argument(id));
  return s.occurrences > 0;
}

std::optional<std::string> Matches::opt_text(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kText, false);
  if (s.values.empty()) return std::nullopt;
  return s.values.front();
}

std::optional<std::filesystem::path> Matches::opt_path(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kPath, false);
  if (s.values.empty()) return std::nullopt;
  return std::filesystem::path(s.values.front());
}

// Keeps an omitted option apart from an explicit 0: the first gives nullopt, the second a value.
std::optional<std::uint64_t> Matches::opt_u64(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kU64, false);
  if (s.values.empty()) return std::nullopt;
  return parse_unsigned(s.values.front(), UINT64_MAX).value_or(0);
}

std::optional<std::size_t> Matches::opt_usize(std::string_view id) const {
  const Slot& s = slot(id, ValueType::kUsize, false);
  if (s.values.empty()) return std::nullopt;
  return static_cast<std::size_t>(parse_unsigned(s.values.front(), SIZE_MAX).value_or(0));
}

// Returns a copy, so the list stays valid after the matches are gone. It accepts only `kText`
// arguments declared repeatable; a repeatable path would abort.
std::vector<std::string> Matches::texts(std::string_view id) const {
  return slot(id, ValueType::kText, true).values;
}

// Checks only the id, not type or arity, so it works for any declared argument.
Matches::Source Matches::source(std::string_view id) const {
  const auto& args = command_->args();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].id() == id) return slots_[i].source;
  }
  definition_mismatch(id, "No argument of `" + command_->name() + "` has this id.");
}

}  // namespace quorvex::cli::grammar
