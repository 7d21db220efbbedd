// API-STABLE
// The command-line engine: the command tree as data (`Command`, `Arg`), one parser over it that
// yields `Matches` or an `Exit` (status + texts), help rendering, and the typed read-back of
// matched values that each command family uses to fill its record.
//
// How a command family plugs in (one header + one source per family, namespace
// `quorvex::cli::grammar::<family>`, see healthz.hpp/openapi.hpp for a complete example):
//
//   struct HealthzArgs { std::string url; std::uint64_t timeout_secs = 5; ... };
//   Command command(const Env& env);                  // the family's node with its whole subtree
//   Extracted<HealthzArgs> extract(const Matches& m); // `m` = the matches of that node
//
// A group's enumeration `<Parent>Command` derives from `std::variant` of its payload records, in
// declaration order (`struct TableCommand : std::variant<ListArgs, ...> { using variant::variant;
// };`). Where two variants carry the same record, give each variant its own struct deriving from
// that record (`struct Disable : DeriveReasonArgs {};`) so the variant alone tells the action.
// Extraction of a group: `auto [name, sub] = QX_TRY(m.subcommand());`, compare `name` with each
// subcommand name, else `return std::unexpected(ExtractError::invalid_subcommand(name));`.
// Connection flags: `add_conn_args(cmd)` at the record's place, `QX_TRY(extract_conn(m))` at the
// same place during extraction (conn.hpp). The top level (args.hpp/args.cpp) lists every family.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::cli::grammar {

// A snapshot of the process environment (name → value). Tree builders read the variables their
// arguments declare from it once, when the tree is built.
using Env = std::map<std::string, std::string, std::less<>>;

// Copies the current process environment.
Env environment_snapshot();

// How an argument's values are read. A flag takes no value; the others take text that is checked
// when parsed: `kText` must be UTF-8 (may be empty), `kPath` must not be empty, the integers are
// decimal digits with an optional leading "+" that fit the width, `kChoice` is one of the
// declared choices, compared exactly.
enum class ValueType { kFlag, kText, kPath, kU64, kU32, kUsize, kChoice };

// One argument of a command: a long option (`--id-with-dashes <ID>`), a flag, or a positional.
// Built with the chaining setters; the command tree owns it afterwards.
class Arg {
 public:
  // A flag: `--dry-run` for the id "dry_run"; false unless given.
  static Arg flag(std::string id);
  // A named option: long flag from the id, value name the id in upper case.
  static Arg option(std::string id, ValueType type);
  // A positional: value name the id in upper case; positionals are numbered in declaration order.
  static Arg positional(std::string id, ValueType type);

  Arg help(std::string text) &&;
  // Must be given (or supplied by its environment variable).
  Arg required() &&;
  // Taken when neither the command line nor the environment supplies a value; shown in help.
  Arg default_value(std::string value) &&;
  // Falls back to the variable `name`, looked up in `env` now. A variable that is set counts,
  // even when empty: its value is checked like a command-line value. Help shows the variable's
  // name, never its value.
  Arg env(std::string name, const Env& env) &&;
  // May be repeated; every value of every occurrence is kept, in command-line order.
  Arg multiple() &&;
  // Each value is split at every `delimiter` (no escape). Implies `multiple()`.
  Arg delimiter(char delimiter) &&;
  // Each occurrence takes one or more values: the tokens after it up to the next option.
  // Implies `multiple()`.
  Arg greedy() &&;
  Arg short_flag(char c) &&;
  Arg value_name(std::string name) &&;
  // The closed set of values of a `kChoice` argument, listed in help in this order.
  Arg choices(std::vector<std::string> values) &&;
  // Refused together with the argument `id` (a declared conflict holds in both directions).
  Arg conflicts_with(std::string id) &&;

  const std::string& id() const { return id_; }
  const std::string& long_flag() const { return long_; }  // without "--"; empty for positionals
  char short_flag_char() const { return short_; }
  const std::string& value_name_text() const { return value_name_; }
  ValueType type() const { return type_; }
  const std::string& help_text() const { return help_; }
  bool is_required() const { return required_; }
  bool is_positional() const { return positional_; }
  bool is_flag() const { return type_ == ValueType::kFlag; }
  bool is_multiple() const { return multiple_; }
  bool is_greedy() const { return greedy_; }
  char delimiter_char() const { return delimiter_; }
  const std::optional<std::string>& default_text() const { return default_; }
  const std::string& env_name() const { return env_name_; }
  // The variable's value as read when the tree was built, when set (possibly empty).
  const std::optional<std::string>& env_value() const { return env_value_; }
  const std::vector<std::string>& choice_values() const { return choices_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }

  // The form used in usage lines and error messages: `--name <NAME>`, `--draft`, `<SID>`,
  // `[BRIEF]`, `--set <CODE=VALUE>...`.
  std::string display() const;

 private:
  Arg(std::string id, ValueType type, bool positional);

  std::string id_;
  std::string long_;
  char short_ = 0;
  std::string value_name_;
  ValueType type_;
  std::string help_;
  bool required_ = false;
  bool positional_ = false;
  bool multiple_ = false;
  bool greedy_ = false;
  char delimiter_ = 0;
  std::optional<std::string> default_;
  std::string env_name_;
  std::optional<std::string> env_value_;
  std::vector<std::string> choices_;
  std::vector<std::string> conflicts_;
};

// One command of the tree: a name, an about text, its arguments and its subcommands, both in
// declaration order. A command with subcommands is a group: it requires one, shows its help on
// standard error (status 2) when run bare, and has a `help` subcommand after its own.
class Command {
 public:
  Command(std::string name, std::string about);

  Command& arg(Arg a);
  Command& subcommand(Command c);
  // Accepts `-V`/`--version`, printing "<name> <version>". Only the root sets it.
  Command& version(std::string v);

  const std::string& name() const { return name_; }
  const std::string& about() const { return about_; }
  const std::string& version_text() const { return version_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }
  bool is_group() const { return !subcommands_.empty(); }
  const Arg* find_arg(std::string_view id) const;
  const Command* find_subcommand(std::string_view name) const;

 private:
  std::string name_;
  std::string about_;
  std::string version_;
  std::vector<Arg> args_;
  std::vector<Command> subcommands_;
};

// Why extraction of a record failed. `message()` is the exact display text.
class ExtractError {
 public:
  enum class Kind { kMissingRequiredArgument, kMissingSubcommand, kInvalidSubcommand };

  // "the following required argument was not provided: {id}"
  static ExtractError missing_argument(std::string_view id);
  // "a subcommand is required but one was not provided"
  static ExtractError missing_subcommand();
  // "the subcommand '{name}' wasn't recognized"
  static ExtractError invalid_subcommand(std::string_view name);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

 private:
  ExtractError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

template <class T>
using Extracted = std::expected<T, ExtractError>;

class Matches;

// The matched subcommand of a group: its name and its own matches (owned by the parent).
struct SubcommandMatch {
  std::string_view name;
  const Matches* matches;
};

// What the parser matched for one command, with every value already checked against its type,
// the environment and defaults applied. Refers to the `Command` tree it was parsed against:
// keep the tree alive while reading. Reading an id that the command does not declare, or with a
// type other than the declared one, is a defect: the program stops with
// "Mismatch between definition and access of `{id}`. {detail}".
class Matches {
 public:
  explicit Matches(const Command* command);
  Matches(Matches&&) noexcept;
  Matches& operator=(Matches&&) noexcept;
  ~Matches();
  Matches(const Matches&) = delete;
  Matches& operator=(const Matches&) = delete;

  const Command& command() const { return *command_; }

  // The chosen subcommand, or the missing-subcommand error.
  Extracted<SubcommandMatch> subcommand() const;

  // Required reads: the value, or "the following required argument was not provided: {id}".
  Extracted<std::string> text(std::string_view id) const;
  Extracted<std::filesystem::path> path(std::string_view id) const;
  Extracted<std::uint64_t> u64(std::string_view id) const;
  Extracted<std::uint32_t> u32(std::string_view id) const;
  Extracted<std::size_t> usize(std::string_view id) const;
  Extracted<std::string> choice(std::string_view id) const;
  // A flag: true when given; the parser always supplies false for an absent flag.
  Extracted<bool> flag(std::string_view id) const;

  // Optional reads: the value or nothing.
  std::optional<std::string> opt_text(std::string_view id) const;
  std::optional<std::filesystem::path> opt_path(std::string_view id) const;
  std::optional<std::uint64_t> opt_u64(std::string_view id) const;
  std::optional<std::size_t> opt_usize(std::string_view id) const;

  // Every value of a repeatable argument, in command-line order; empty when absent.
  std::vector<std::string> texts(std::string_view id) const;

  // Where a value came from; used by the parser and by tests.
  enum class Source { kAbsent, kCommandLine, kEnvironment, kDefault };
  Source source(std::string_view id) const;

 private:
  friend class Parser;
  struct Slot {
    std::vector<std::string> values;
    int occurrences = 0;
    Source source = Source::kAbsent;
  };
  const Slot& slot(std::string_view id, ValueType want, bool want_list) const;

  const Command* command_;
  std::vector<Slot> slots_;  // index-aligned with command_->args()
  std::string sub_name_;
  std::unique_ptr<Matches> sub_;
};

// How the process is to end instead of running a command: help or version (status 0, text on
// `out`) or a usage error / bare group (status 2, text on `err`).
struct Exit {
  int status = 0;
  std::string out;
  std::string err;
};

// Colour per stream; in-process callers keep both off.
struct RenderStyle {
  bool color_out = false;
  bool color_err = false;
};

// Parses `argv` (argv[0] is the program path; its file name names the program in usage lines)
// against `root`. Returns the matches of `root` (with the chosen subcommands nested inside) or how
// the process is to end. `root` must outlive the returned matches.
std::expected<Matches, Exit> parse_command_line(const Command& root,
                                                const std::vector<std::string>& argv,
                                                const RenderStyle& style);

// The help page of the command reached from `root` by `path` (names below the root), as printed
// for `-h`/`--help`. `bin` names the program in the usage line.
std::string render_help(const Command& root, const std::vector<std::string>& path,
                        std::string_view bin, bool color);

// The report of an extraction error: "error: {message}", a blank line, the root's usage line,
// a blank line, "For more information, try '--help'." — always naming the program by the root's
// name. Status 2, on standard error.
Exit format_extraction_error(const Command& root, const ExtractError& error, bool color);

// Stops the program for a read-back that does not match the definition (a programming defect).
[[noreturn]] void definition_mismatch(std::string_view id, std::string_view detail);

}  // namespace quorvex::cli::grammar
