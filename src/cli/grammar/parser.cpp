// The command-line parser: walks the tokens against the command tree, checks every value
// against its type, applies environment fallbacks and defaults, enforces required arguments,
// conflicts and single occurrences, and answers help and version requests.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/grammar/engine.hpp"
#include "cli/grammar/render.hpp"
#include "cli/grammar/values.hpp"

namespace quorvex::cli::grammar {
namespace {

// Tells a negative number from an option so that `-5`, `-.5` and `-5.` can be given as values. One
// dot and at least one digit are accepted. `-`, `-1.2.3` and `-1e5` fail the test; the last two
// are then read as options, while a lone `-` is too short to count as one.
bool is_negative_number(std::string_view tok) {
  if (tok.size() < 2 || tok[0] != '-') return false;
  bool digit = false;
  bool dot = false;
  for (std::size_t i = 1; i < tok.size(); ++i) {
    char c = tok[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digit;
}

// A token that the parser reads as an option rather than a value.
bool looks_like_option(std::string_view tok) {
  return tok.size() > 1 && tok[0] == '-' && !is_negative_number(tok);
}

// Joins the names for a tip: `json` and `raw` with prefix `--` give `'--json', '--raw'`. Testing
// `out` for emptiness is enough to place the commas, because each entry adds at least its two
// quotes.
std::string quoted_list(const std::vector<std::string>& names, std::string_view prefix) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out.append("'").append(prefix).append(n).append("'");
  }
  return out;
}

// Expects at least one name; the callers check this first, since an empty list would take the
// plural branch and end in a bare colon.
std::string similar_tip(const std::vector<std::string>& names, std::string_view what,
                        std::string_view prefix) {
  if (names.size() == 1) {
    return "a similar " + std::string(what) + " exists: " + quoted_list(names, prefix);
  }
  return "some similar " + std::string(what) + "s exist: " + quoted_list(names, prefix);
}

// The names a group answers to: its own subcommands, then `help`. A leaf answers to none.
std::vector<std::string> subcommand_names(const Command& cmd) {
  std::vector<std::string> names;
  for (const auto& s : cmd.subcommands()) names.push_back(s.name());
  // `help` is not in the command tree, so it is added here to let `hepl` be compared with it and
  // to list it when a group gets no subcommand.
  if (cmd.is_group()) names.emplace_back("help");
  return names;
}

// Keeps what follows the last slash: `/usr/bin/quorvex` gives `quorvex`, and a path without a
// slash is returned whole. A path ending in a slash gives an empty name, which the `Parser`
// constructor replaces.
std::string file_name(std::string_view program_path) {
  auto slash = program_path.find_last_of('/');
  std::string name(slash == std::string_view::npos ? program_path : program_path.substr(slash + 1));
  return name;
}

}  // namespace

// One pass over one command line. `parse_level` descends through the groups, and the levels share
// the cursor `pos_`, which moves only forward. Anything that ends the parse early, help and
// version output included, travels as the error side of `Step` and is passed up unchanged, so a
// caller must return a failed step at once.
class Parser {
 public:
  Parser(const Command& root, const std::vector<std::string>& argv, const RenderStyle& style)
      : root_(root), argv_(argv), style_(style) {
    bin_ = argv.empty() ? root.name() : file_name(argv.front());
    // Covers a first word that is empty or ends in a slash, so that usage lines still begin with a
    // name.
    if (bin_.empty()) bin_ = root.name();
  }

  std::expected<Matches, Exit> run() {
    Matches m(&root_);
    std::vector<std::string> path;
    // Index 0 holds the program name. With an empty `argv` the cursor is already past the end, and
    // the root is treated as called without arguments.
    pos_ = 1;
    auto done = parse_level(root_, path, m);
    if (!done) return std::unexpected(std::move(done).error());
    return m;
  }

 private:
  using Step = std::expected<void, Exit>;

  // Builds the exit for a usage mistake: status 2, nothing for standard output, and the error
  // block for standard error. `path` must lead to `cmd`, because the usage line takes its words
  // from the one and its argument summary from the other.
  Exit usage_error(const Command& cmd, const std::vector<std::string>& path,
                   std::string_view message, const std::vector<std::string>& tips = {}) {
    std::string usage = command_words(bin_, path);
    std::string tail = usage_tail(cmd);
    if (!tail.empty()) usage += " " + tail;
    return Exit{2, "", render_error(message, tips, usage, style_.color_err)};
  }

  // Help that was asked for goes to standard output with status 0. With `to_err` the same page
  // goes to standard error with status 2, which `parse_level` uses for a group called with nothing
  // after it. The color setting follows the chosen stream.
  Exit help_exit(const std::vector<std::string>& path, bool to_err) {
    std::string text = render_help(root_, path, bin_, to_err ? style_.color_err : style_.color_out);
    if (to_err) return Exit{2, "", std::move(text)};
    return Exit{0, std::move(text), ""};
  }

  // Uses the command's declared name and not `bin_`, so renaming the executable does not change
  // the version line.
  Exit version_exit(const Command& cmd) {
    return Exit{0, cmd.name() + " " + cmd.version_text() + "\n", ""};
  }

  // `shown` is the flag as quoted in the message, and `long_name` is the bare name to compare with
  // the known flags. Short flags pass an empty `long_name`, since one letter gives nothing useful
  // to compare.
  Exit unknown_argument(const Command& cmd, const std::vector<std::string>& path,
                        std::string_view shown, std::string_view long_name) {
    std::vector<std::string> tips;
    if (!long_name.empty()) {
      std::vector<std::string> candidates;
      for (const auto& a : cmd.args()) {
        if (!a.is_positional()) candidates.push_back(a.long_flag());
      }
      // The built-in flags are not among `cmd.args()`, so they are added by hand. `version` is
      // offered only where `parse_level` would accept it.
      candidates.emplace_back("help");
      if (!cmd.version_text().empty()) candidates.emplace_back("version");
      auto near = similar_names(long_name, candidates);
      if (!near.empty()) tips.push_back(similar_tip(near, "argument", "--"));
    }
    bool has_positional = std::any_of(cmd.args().begin(), cmd.args().end(),
                                      [](const Arg& a) { return a.is_positional(); });
    // The `--` advice is a second choice: it appears only when no similar flag was found and the
    // command has a positional that could take the word.
    if (tips.empty() && has_positional) {
      tips.push_back("to pass '" + std::string(shown) + "' as a value, use '-- " +
                     std::string(shown) + "'");
    }
    return usage_error(cmd, path, "unexpected argument '" + std::string(shown) + "' found", tips);
  }

  // Checks one value against the argument's type and appends it (split at the delimiter).
  Step add_value(const Command& cmd, const std::vector<std::string>& path, const Arg& arg,
                 std::string_view raw, Matches::Slot& slot) {
    std::vector<std::string_view> pieces;
    if (arg.delimiter_char() != 0) {
      std::size_t start = 0;
      // Empty pieces are kept: with a comma, `a,,b` gives `a`, an empty piece and `b`, and `a,`
      // gives `a` and an empty piece. An empty `raw` gives one empty piece, so the loop adds at
      // least one.
      while (true) {
        auto at = raw.find(arg.delimiter_char(), start);
        pieces.push_back(raw.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
      }
    } else {
      pieces.push_back(raw);
    }
    // Pieces are checked one at a time, and those before a bad one are already in the slot when
    // the error returns. This does no harm because an error abandons the whole parse.
    for (auto piece : pieces) {
      auto checked = check_value(cmd, path, arg, piece);
      if (!checked) return checked;
      slot.values.emplace_back(piece);
    }
    return {};
  }

  // Only judges the text and stores nothing; `add_value` keeps the original spelling. An empty
  // result means the value is accepted.
  Step check_value(const Command& cmd, const std::vector<std::string>& path, const Arg& arg,
                   std::string_view value) {
    auto invalid = [&](std::string_view reason) {
      std::string msg = "invalid value '" + std::string(value) + "' for '" + arg.display() + "'";
      if (!reason.empty()) msg += ": " + std::string(reason);
      return std::unexpected(usage_error(cmd, path, msg));
    };
    switch (arg.type()) {
      case ValueType::kFlag:
        return {};
      case ValueType::kText:
        if (!is_valid_utf8(value)) return invalid("invalid UTF-8 was detected");
        return {};
      case ValueType::kPath:
        // An empty path, as in `--file=`, is reported with the same words as a missing value.
        if (value.empty()) {
          return std::unexpected(usage_error(
              cmd, path, "a value is required for '" + arg.display() + "' but none was supplied"));
        }
        return {};
      case ValueType::kU64:
      case ValueType::kU32:
      case ValueType::kUsize: {
        // The three unsigned types share one parser and differ only in the upper bound: 4294967295
        // for `kU32`, and for `kUsize` whatever the platform's `size_t` can hold.
        std::uint64_t max = arg.type() == ValueType::kU32   ? UINT32_MAX
                            : arg.type() == ValueType::kU64 ? UINT64_MAX
                                                            : SIZE_MAX;
        auto n = parse_unsigned(value, max);
        if (!n) return invalid(unsigned_error_text(n.error()));
        return {};
      }
      // The match is exact and case-sensitive. On failure the full list of choices comes first
      // among the tips, followed by near matches if there are some.
      case ValueType::kChoice: {
        const auto& choices = arg.choice_values();
        if (std::find(choices.begin(), choices.end(), value) != choices.end()) return {};
        std::string list;
        for (const auto& c : choices) list += (list.empty() ? "" : ", ") + c;
        std::vector<std::string> tips{"[possible values: " + list + "]"};
        auto near = similar_names(value, choices);
        if (!near.empty()) tips.push_back(similar_tip(near, "value", ""));
        std::string msg = "invalid value '" + std::string(value) + "' for '" + arg.display() + "'";
        return std::unexpected(usage_error(cmd, path, msg, tips));
      }
    }
    return {};
  }

  // Called with `pos_` already past the flag itself. `attached` holds the text joined to the flag,
  // and an empty string there differs from no value: `--name=` supplies an empty one, while
  // `--name` takes the next token.
  Step take_option(const Command& cmd, const std::vector<std::string>& path, const Arg& arg,
                   std::size_t index, const std::optional<std::string>& attached, Matches& m) {
    Matches::Slot& slot = m.slots_[index];
    // Runs before environment fallbacks are applied, so only repeats on the command line count
    // here.
    if (slot.occurrences > 0 && !arg.is_multiple()) {
      return std::unexpected(usage_error(
          cmd, path, "the argument '" + arg.display() + "' cannot be used multiple times"));
    }
    if (arg.is_flag()) {
      if (attached) {
        return std::unexpected(usage_error(cmd, path,
                                           "unexpected value '" + *attached + "' for '" +
                                               arg.display() + "' found; no more were expected"));
      }
      // Set to 1 and not incremented: a flag records that it was given, not how often.
      slot.occurrences = 1;
      slot.source = Matches::Source::kCommandLine;
      return {};
    }
    ++slot.occurrences;
    slot.source = Matches::Source::kCommandLine;
    // An attached value skips the option test below, so `--name=-x` passes `-x` as the value where
    // `--name -x` is refused. It also returns before the greedy loop, so `--name=a b` leaves `b`
    // for the caller.
    if (attached) return add_value(cmd, path, arg, *attached, slot);
    if (pos_ >= argv_.size() || looks_like_option(argv_[pos_]) || argv_[pos_] == "--") {
      return std::unexpected(usage_error(
          cmd, path, "a value is required for '" + arg.display() + "' but none was supplied"));
    }
    auto first = add_value(cmd, path, arg, argv_[pos_++], slot);
    if (!first) return first;
    // A greedy option goes on taking tokens until the next option, `--` or the end: in `--x a b
    // --y` it takes `a` and `b`. They all belong to one occurrence.
    if (arg.is_greedy()) {
      while (pos_ < argv_.size() && !looks_like_option(argv_[pos_]) && argv_[pos_] != "--") {
        auto more = add_value(cmd, path, arg, argv_[pos_++], slot);
        if (!more) return more;
      }
    }
    return {};
  }

  // `help [COMMAND]...` below `cmd`: the help of the named command, on standard output.
  Step help_subcommand_run(const Command& cmd, std::vector<std::string> path) {
    // Two paths are kept apart: `target` grows with the named commands and selects the page, while
    // `help_path` stays at the `help` word and serves the usage line of errors. `help pipeline
    // init` ends with `target` holding `pipeline` and `init`.
    std::vector<std::string> target = path;
    const Command* at = &cmd;
    std::vector<std::string> help_path = path;
    help_path.emplace_back("help");
    while (pos_ < argv_.size()) {
      const std::string& tok = argv_[pos_++];
      // Must precede the option test, which would otherwise reject these two as unexpected.
      if (tok == "-h" || tok == "--help") return std::unexpected(help_exit(help_path, false));
      if (looks_like_option(tok)) {
        return std::unexpected(
            usage_error(help_subcommand(), help_path, "unexpected argument '" + tok + "' found"));
      }
      const Command* next = at->find_subcommand(tok);
      // Lets `help help` describe the `help` subcommand itself, which no group lists among its own
      // children.
      if (next == nullptr && tok == "help" && at->is_group()) next = &help_subcommand();
      if (next == nullptr) {
        return std::unexpected(unknown_subcommand(*at, help_subcommand(), help_path, tok));
      }
      at = next;
      target.push_back(tok);
    }
    return std::unexpected(help_exit(target, false));
  }

  // Handles the tokens of one command from `pos_` on. A group hands over to the named subcommand
  // by recursion; a leaf reads to the end and then calls `finish`. `path` is shared with the child
  // and extended on the way down, so errors raised deeper show the full command.
  Step parse_level(const Command& cmd, std::vector<std::string>& path, Matches& m) {
    // Taken before tokens are consumed, to tell a group called with nothing from one called with,
    // say, only options. The first gets its help page, the second an error.
    const bool bare = pos_ >= argv_.size();
    std::vector<std::size_t> positionals;
    for (std::size_t i = 0; i < cmd.args().size(); ++i) {
      if (cmd.args()[i].is_positional()) positionals.push_back(i);
    }
    std::size_t next_positional = 0;
    bool trailing = false;

    while (pos_ < argv_.size()) {
      const std::string& tok = argv_[pos_];
      // Only the first `--` is a separator. After it `trailing` is set, and a second `--` is an
      // ordinary value.
      if (!trailing && tok == "--") {
        trailing = true;
        ++pos_;
        continue;
      }
      if (!trailing && tok.size() > 2 && tok.starts_with("--")) {
        ++pos_;
        // Splits at the first `=` only, so `--source=a=b` gives the name `source` and the value
        // `a=b`. The name is `eq - 2` long because the two dashes are not part of it.
        auto eq = tok.find('=');
        std::string name = tok.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::optional<std::string> attached;
        if (eq != std::string::npos) attached = tok.substr(eq + 1);
        // The built-in flags are tested before the declared ones and act at once, so `--help`
        // works even when required arguments are absent. With an attached value, as in `--help=x`,
        // the name is looked up like an ordinary flag.
        if (name == "help" && !attached) return std::unexpected(help_exit(path, false));
        if (name == "version" && !attached && !cmd.version_text().empty()) {
          return std::unexpected(version_exit(cmd));
        }
        std::size_t index = find_long(cmd, name);
        if (index == kNone) {
          return std::unexpected(unknown_argument(cmd, path, "--" + name, name));
        }
        auto step = take_option(cmd, path, cmd.args()[index], index, attached, m);
        if (!step) return step;
        continue;
      }
      // Negative numbers and a lone `-` do not match here and go on to the subcommand or
      // positional handling below.
      if (!trailing && looks_like_option(tok)) {
        ++pos_;
        char c = tok[1];
        std::string rest = tok.substr(2);
        if (c == 'h' && rest.empty()) return std::unexpected(help_exit(path, false));
        if (c == 'V' && rest.empty() && !cmd.version_text().empty()) {
          return std::unexpected(version_exit(cmd));
        }
        std::size_t index = find_short(cmd, c);
        if (index == kNone) {
          return std::unexpected(unknown_argument(cmd, path, std::string("-") + c, ""));
        }
        std::optional<std::string> attached;
        // `-n5` and `-n=5` both attach `5`. Short flags are not bundled: `-abc` is the flag `a`
        // with the value `bc`, which `take_option` refuses if `a` takes no value.
        if (!rest.empty()) attached = rest.front() == '=' ? rest.substr(1) : rest;
        auto step = take_option(cmd, path, cmd.args()[index], index, attached, m);
        if (!step) return step;
        continue;
      }
      ++pos_;
      if (cmd.is_group()) {
        // After `--` a word is plain data, and a group has no use for data, so it is not tried as
        // a subcommand name.
        if (trailing) {
          return std::unexpected(usage_error(cmd, path, "unexpected argument '" + tok + "' found"));
        }
        if (tok == "help") return help_subcommand_run(cmd, path);
        const Command* sub = cmd.find_subcommand(tok);
        if (sub == nullptr) return std::unexpected(unknown_subcommand(cmd, cmd, path, tok));
        path.push_back(tok);
        auto child = std::make_unique<Matches>(sub);
        auto step = parse_level(*sub, path, *child);
        // The child reads up to the end of `argv_`, so nothing is left for this level once it
        // succeeds. A group's own options therefore have to stand before the subcommand name.
        if (!step) return step;
        m.sub_name_ = tok;
        m.sub_ = std::move(child);
        return {};
      }
      if (next_positional >= positionals.size()) {
        return std::unexpected(usage_error(cmd, path, "unexpected argument '" + tok + "' found"));
      }
      std::size_t index = positionals[next_positional];
      const Arg& arg = cmd.args()[index];
      // A positional that takes several values stays current and absorbs the remaining ones, so a
      // positional declared after it would get none.
      if (!arg.is_multiple()) ++next_positional;
      Matches::Slot& slot = m.slots_[index];
      ++slot.occurrences;
      slot.source = Matches::Source::kCommandLine;
      auto step = add_value(cmd, path, arg, tok, slot);
      if (!step) return step;
    }

    if (cmd.is_group()) {
      if (bare) return std::unexpected(help_exit(path, true));
      std::string list;
      // Reached when a group was given options or `--` but no subcommand; the list it builds
      // includes `help`.
      for (const auto& n : subcommand_names(cmd)) list += (list.empty() ? "" : ", ") + n;
      return std::unexpected(usage_error(
          cmd, path,
          "'" + command_words(bin_, path) + "' requires a subcommand but one was not provided",
          {"[subcommands: " + list + "]"}));
    }
    return finish(cmd, path, m);
  }

  // `tok` names no subcommand of `parent`; the error's usage line is that of `shown` at `path`
  // (the `help` subcommand when the name came through it).
  Exit unknown_subcommand(const Command& parent, const Command& shown,
                          const std::vector<std::string>& path, std::string_view tok) {
    std::vector<std::string> tips;
    // For a leaf parent the name list is empty, so `help query foo` has no subcommand to suggest.
    auto near = similar_names(tok, subcommand_names(parent));
    if (!near.empty()) tips.push_back(similar_tip(near, "subcommand", ""));
    return usage_error(shown, path, "unrecognized subcommand '" + std::string(tok) + "'", tips);
  }

  // After the tokens of a leaf: environment fallbacks and defaults, conflicts, then required
  // arguments.
  Step finish(const Command& cmd, const std::vector<std::string>& path, Matches& m) {
    const auto& args = cmd.args();
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Arg& a = args[i];
      Matches::Slot& slot = m.slots_[i];
      // The order of precedence is command line, then environment, then default. The last two
      // leave `occurrences` at 0, which the conflict check below relies on.
      if (slot.occurrences > 0) continue;
      if (a.is_flag()) {
        slot.source = Matches::Source::kDefault;
      } else if (a.env_value()) {
        // An environment value is split and checked like a typed one, so a bad one is a usage
        // error. A default is stored as declared, neither split nor checked.
        auto step = add_value(cmd, path, a, *a.env_value(), slot);
        if (!step) return step;
        slot.source = Matches::Source::kEnvironment;
      } else if (a.default_text()) {
        slot.values.push_back(*a.default_text());
        slot.source = Matches::Source::kDefault;
      }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Only arguments typed on the command line can conflict; a default or an environment value
      // does not clash with a typed one.
      if (m.slots_[i].occurrences == 0) continue;
      for (const auto& other_id : args[i].conflicts()) {
        for (std::size_t j = 0; j < args.size(); ++j) {
          if (args[j].id() != other_id || m.slots_[j].occurrences == 0) continue;
          // Names the argument declared first at the front, whichever side declares the conflict.
          // For `query` the rule sits on `file`, yet the message starts with `json`.
          std::size_t first = std::min(i, j);
          std::size_t second = std::max(i, j);
          return std::unexpected(usage_error(cmd, path,
                                             "the argument '" + args[first].display() +
                                                 "' cannot be used with '" +
                                                 args[second].display() + "'"));
        }
      }
    }
    std::string missing;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Looks at the values and not at the occurrences, so an environment value or a default
      // satisfies a required argument. Missing ones are collected and reported together.
      if (args[i].is_required() && m.slots_[i].values.empty()) {
        missing += "\n  " + args[i].display();
      }
    }
    if (!missing.empty()) {
      return std::unexpected(
          usage_error(cmd, path, "the following required arguments were not provided:" + missing));
    }
    return {};
  }

  // The largest `size_t`, which cannot be a real index. Callers must compare with it before
  // indexing.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Returns the position in `cmd.args()`, which is also the position of the argument's slot in
  // `Matches`. Names must match in full; an abbreviated flag is not found.
  static std::size_t find_long(const Command& cmd, std::string_view name) {
    for (std::size_t i = 0; i < cmd.args().size(); ++i) {
      const Arg& a = cmd.args()[i];
      if (!a.is_positional() && a.long_flag() == name) return i;
    }
    return kNone;
  }

  // Positionals are skipped because they are filled by order and not by flag.
  static std::size_t find_short(const Command& cmd, char c) {
    for (std::size_t i = 0; i < cmd.args().size(); ++i) {
      const Arg& a = cmd.args()[i];
      if (!a.is_positional() && a.short_flag_char() == c) return i;
    }
    return kNone;
  }

  const Command& root_;
  // Held by reference, as is the command tree: both must outlive the parser. The token references
  // taken during the walk stay valid because the vector is not changed.
  const std::vector<std::string>& argv_;
  RenderStyle style_;
  std::string bin_;
  // Index of the next unread token, shared by the recursive levels and by the options that take
  // values from it.
  std::size_t pos_ = 1;
};

// Returns either the matches or an `Exit` with status and text ready to emit. Nothing is printed
// here, so output and termination are left to the caller.
std::expected<Matches, Exit> parse_command_line(const Command& root,
                                                const std::vector<std::string>& argv,
                                                const RenderStyle& style) {
  Parser parser(root, argv, style);
  return parser.run();
}

}  // namespace quorvex::cli::grammar
