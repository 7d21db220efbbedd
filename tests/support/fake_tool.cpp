#include "support/fake_tool.hpp"

#include <sys/stat.h>

namespace quorvex::testing {

namespace fs = std::filesystem;

FakeTool::FakeTool(const fs::path& bin_dir, const std::string& name) {
  fs::create_directories(bin_dir);
  // Arguments are recorded NUL-separated after their count, so blanks, line feeds and empty
  // arguments all survive. Reply files named after the call number win over the common ones.
  const std::string script =
      "#!/bin/sh\n"
      "PATH=/usr/bin:/bin\n"
      "ulimit -c 0\n"
      "d='" +
      state_.path().string() +
      "'\n"
      "n=1\n"
      "while [ -e \"$d/call.$n\" ]; do n=$((n+1)); done\n"
      "printf '%s\\0' \"$#\" \"$@\" > \"$d/call.$n\"\n"
      // Shell built-ins only, apart from `cat` for non-empty output: the tool runs often.
      "for k in out err code signal; do\n"
      "  if [ -e \"$d/$k.$n\" ]; then eval \"$k=\\$d/$k.$n\"; else eval \"$k=\\$d/$k\"; fi\n"
      "done\n"
      "[ -s \"$out\" ] && cat \"$out\"\n"
      "[ -s \"$err\" ] && cat \"$err\" >&2\n"
      "[ -e \"$signal\" ] && read s < \"$signal\" && kill -\"$s\" $$\n"
      "c=0; [ -e \"$code\" ] && read c < \"$code\"\n"
      "exit \"$c\"\n";
  fs::path p = bin_dir / name;
  write_file(p, script);
  ::chmod(p.c_str(), 0755);
}

void FakeTool::write_reply(const std::string& suffix, const ToolReply& r) {
  for (const char* kind : {"out", "err", "code", "signal"}) {
    std::error_code ec;
    fs::remove(state_.path() / (kind + suffix), ec);
  }
  write_file(state_.path() / ("out" + suffix), r.out);
  write_file(state_.path() / ("err" + suffix), r.err);
  write_file(state_.path() / ("code" + suffix), std::to_string(r.code) + "\n");
  if (r.signal) write_file(state_.path() / ("signal" + suffix), std::to_string(*r.signal) + "\n");
}

void FakeTool::reply(const ToolReply& r) { write_reply("", r); }

void FakeTool::reply_to(int call, const ToolReply& r) {
  write_reply("." + std::to_string(call), r);
}

std::vector<std::vector<std::string>> FakeTool::calls() const {
  std::vector<std::vector<std::string>> out;
  for (int n = 1; fs::exists(state_.path() / ("call." + std::to_string(n))); ++n) {
    std::string bytes = read_file(state_.path() / ("call." + std::to_string(n)));
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
      fields.push_back(bytes.substr(start, end - start));
    }
    // The first field is the count; it tells an empty list from one empty argument.
    std::size_t count = fields.empty() ? 0 : std::stoul(fields.front());
    out.emplace_back(fields.begin() + 1, fields.begin() + 1 + static_cast<long>(count));
  }
  return out;
}

}  // namespace quorvex::testing
