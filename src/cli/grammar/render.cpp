// Usage lines, help pages and usage-error blocks of the command-line engine.
#include "cli/grammar/render.hpp"

#include <algorithm>
#include <utility>

#include "platform/terminal_text.hpp"

namespace quorvex::cli::grammar {
namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kHeading = "\x1b[1m\x1b[4m";
constexpr std::string_view kRed = "\x1b[1m\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
// Clears all attributes at once, so a painted piece cannot be nested inside another without ending
// the outer style.
constexpr std::string_view kReset = "\x1b[0m";

// With `color` off the text comes back unchanged, so callers can paint unconditionally and still
// produce plain output.
std::string paint(std::string_view text, std::string_view style, bool color) {
  if (!color) return std::string(text);
  return std::string(style) + std::string(text) + std::string(kReset);
}

// One row of a help section: the left column (plain, for width) and its styled form.
struct Row {
  std::string plain;
  std::string styled;
  std::string help;
};

// Writes a title and its rows with the help texts aligned in one column. Without rows the title is
// left out as well, so a command without positionals has no empty section.
void append_section(std::string& out, std::string_view title, const std::vector<Row>& rows,
                    bool color) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.plain.size());
  out += "\n";
  out += paint(std::string(title) + ":", kHeading, color);
  out += "\n";
  for (const auto& r : rows) {
    out += "  ";
    out += r.styled;
    if (!r.help.empty()) {
      // Pads by the plain width, because escape sequences take up bytes but no columns. If the
      // longest left column is 21 and this one is 10, 13 spaces follow, which leaves a gap of two
      // after the longest.
      out.append(width - r.plain.size() + 2, ' ');
      out += r.help;
    }
    out += "\n";
  }
}

// Collects the bracketed notes in a fixed order: environment name, default, choices. For the
// `format` option of `query` the default gives `[default: json]`. Only the variable's name is
// shown, not its current value.
std::string extras(const Arg& a) {
  std::string out;
  auto add = [&out](const std::string& piece) {
    if (!out.empty()) out += " ";
    out += piece;
  };
  if (!a.env_name().empty()) add("[env: " + a.env_name() + "]");
  if (a.default_text()) add("[default: " + *a.default_text() + "]");
  if (!a.choice_values().empty()) {
    std::string list;
    for (const auto& c : a.choice_values()) list += (list.empty() ? "" : ", ") + c;
    add("[possible values: " + list + "]");
  }
  return out;
}

// The separating space is added only when there is help text, so an argument that has just notes
// does not start with a blank.
std::string joined_help(const Arg& a) {
  std::string help = a.help_text();
  std::string more = extras(a);
  if (!more.empty()) help += (help.empty() ? "" : " ") + more;
  return help;
}

// Builds the row twice, plain and styled. Both must show the same visible characters, or the help
// column of this row shifts.
Row option_row(const Arg& a, bool color) {
  Row r;
  // Four spaces take the place of `-x, `, so long flags line up whether or not a short one exists.
  std::string lead = a.short_flag_char() != 0 ? std::string("-") + a.short_flag_char() + ", "
                                              : std::string("    ");
  std::string flag = "--" + a.long_flag();
  std::string value;
  if (!a.is_flag()) {
    value = " <" + a.value_name_text() + ">";
    if (a.is_greedy()) value += "...";
  }
  r.plain = lead + flag + value;
  std::string styled_lead = a.short_flag_char() != 0
                                ? paint(std::string("-") + a.short_flag_char(), kBold, color) + ", "
                                : lead;
  r.styled = styled_lead + paint(flag, kBold, color) + value;
  r.help = joined_help(a);
  return r;
}

// For `--help` and `--version`, which the parser handles itself and which have no `Arg` to
// describe them.
Row builtin_row(std::string_view shorty, std::string_view longy, std::string_view help,
                bool color) {
  Row r;
  r.plain = std::string(shorty) + ", " + std::string(longy);
  r.styled = paint(shorty, kBold, color) + ", " + paint(longy, kBold, color);
  r.help = std::string(help);
  return r;
}

// An ordinary leaf command, so that its help page and usage line come from the same code as the
// others. The parser reads the words after `help` itself and does not fill this positional.
Command make_help_subcommand() {
  Command help("help", std::string(kHelpAbout));
  help.arg(Arg::positional("command", ValueType::kText)
               .multiple()
               .help("Print help for the subcommand(s)"));
  return help;
}

}  // namespace

// Built on first use and kept for the life of the program, so the addresses that `resolve` and the
// parser take of it stay valid.
const Command& help_subcommand() {
  static const Command kHelp = make_help_subcommand();
  return kHelp;
}

// Follows the names down from the root and returns null as soon as one is unknown; an empty path
// gives the root. It accepts `help` below a group just as the parser does, so each path the parser
// builds for a help page can be found here.
const Command* resolve(const Command& root, const std::vector<std::string>& path) {
  const Command* at = &root;
  for (const auto& name : path) {
    const Command* next = at->find_subcommand(name);
    if (next == nullptr && name == "help" && at->is_group()) next = &help_subcommand();
    if (next == nullptr) return nullptr;
    at = next;
  }
  return at;
}

// The program name followed by the path: `quorvex` with `pipeline` and `init` gives `quorvex
// pipeline init`.
std::string command_words(std::string_view bin, const std::vector<std::string>& path) {
  std::string out(bin);
  for (const auto& p : path) out += " " + p;
  return out;
}

// Summarizes what follows the command words. For `pipeline init` that is `[OPTIONS]`, since some
// options are optional, and then the required `name` spelled out. Positionals come last, and a
// group shows only `<COMMAND>`.
std::string usage_tail(const Command& cmd) {
  if (cmd.is_group()) return "<COMMAND>";
  std::string out;
  auto add = [&out](const std::string& piece) {
    if (!out.empty()) out += " ";
    out += piece;
  };
  // The built-in `--help` is not counted, so a command with no optional arguments of its own shows
  // no `[OPTIONS]`.
  bool has_optional = std::any_of(cmd.args().begin(), cmd.args().end(), [](const Arg& a) {
    return !a.is_positional() && !a.is_required();
  });
  if (has_optional) add("[OPTIONS]");
  for (const auto& a : cmd.args()) {
    if (!a.is_positional() && a.is_required()) add(a.display());
  }
  for (const auto& a : cmd.args()) {
    if (a.is_positional()) add(a.display());
  }
  return out;
}

// Puts a page together in the order about text, usage, commands, arguments, options. A path that
// leads nowhere gives an empty string, not an error.
std::string render_help(const Command& root, const std::vector<std::string>& path,
                        std::string_view bin, bool color) {
  const Command* cmd = resolve(root, path);
  if (cmd == nullptr) return {};
  std::string out;
  if (!cmd->about().empty()) out += cmd->about() + "\n\n";
  out += paint("Usage:", kHeading, color) + " " + paint(command_words(bin, path), kBold, color);
  std::string tail = usage_tail(*cmd);
  if (!tail.empty()) out += " " + tail;
  out += "\n";

  std::vector<Row> commands;
  for (const auto& sub : cmd->subcommands()) {
    commands.push_back(Row{sub.name(), paint(sub.name(), kBold, color), sub.about()});
  }
  // Added after the declared subcommands, since the tree does not contain it.
  if (cmd->is_group()) {
    commands.push_back(Row{"help", paint("help", kBold, color), std::string(kHelpAbout)});
  }
  append_section(out, "Commands", commands, color);

  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const auto& a : cmd->args()) {
    if (a.is_positional()) {
      std::string d = a.display();
      positionals.push_back(Row{d, d, joined_help(a)});
    } else {
      options.push_back(option_row(a, color));
    }
  }
  // Comes after the declared options, so the options section has at least this row. The version
  // row depends on the same condition the parser uses to accept the flag.
  options.push_back(builtin_row("-h", "--help", "Print help", color));
  if (!cmd->version_text().empty()) {
    options.push_back(builtin_row("-V", "--version", "Print version", color));
  }
  append_section(out, "Arguments", positionals, color);
  append_section(out, "Options", options, color);
  return out;
}

// Lays out the block in order: message, tips if there are some, usage, then the pointer to
// `--help`. A message may span several lines, as the list of missing required arguments does.
std::string render_error(std::string_view message, const std::vector<std::string>& tips,
                         std::string_view usage, bool color) {
  // The message, tips and usage quote the words typed (or passed on by a script): they are made
  // terminal-safe here, where the block's own styling is added afterwards.
  using platform::terminal_safe;
  std::string out = paint("error:", kRed, color) + " " + terminal_safe(message) + "\n";
  if (!tips.empty()) {
    out += "\n";
    for (const auto& t : tips) {
      out.append("  ")
          .append(paint("tip:", kGreen, color))
          .append(" ")
          .append(terminal_safe(t))
          .append("\n");
    }
  }
  out.append("\n")
      .append(paint("Usage:", kHeading, color))
      .append(" ")
      .append(terminal_safe(usage));
  out.append("\n\nFor more information, try '").append(paint("--help", kBold, color));
  out.append("'.\n");
  return out;
}

// For matches that parsed but could not be turned into a record. No subcommand path is available
// at this point, so the usage line is that of the root, under its declared name, with the same
// status 2 as other usage errors.
Exit format_extraction_error(const Command& root, const ExtractError& error, bool color) {
  std::string usage = root.name() + " " + usage_tail(root);
  return Exit{2, "", render_error(error.message(), {}, usage, color)};
}

}  // namespace quorvex::cli::grammar
