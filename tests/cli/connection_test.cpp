// Connection resolution: flag → environment → binding (workspace only) → settings → default.
#include "cli/connection.hpp"

#include <gtest/gtest.h>

#include "cli/env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::cli {
namespace {

using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Pins the text helpers first (blankness, lossy UTF-8, trailing slashes), then whole resolutions
// through a fixture. The fixture gives a test its own home and working directory and clears the
// four QUORVEX_ variables, so a test adds just the sources it wants: settings() writes the home
// config, write_file() puts a .quorvex binding in the working directory, env sets variables and
// flags() builds typed arguments. Sources are read afresh at every resolve(), so a test can layer
// them and resolve again after each step.
TEST(Blank, UnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f"));
  EXPECT_TRUE(is_blank("\u00A0\u2003\u3000\u2028\u0085"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\u200B"));  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("\u3000 a b\u00A0"), "a b");
  EXPECT_EQ(first_non_blank(std::string(" "), std::nullopt, std::string(" v ")), " v ");
  EXPECT_EQ(first_non_blank(std::nullopt, std::nullopt, std::string("\u2003")), std::nullopt);
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("ok é"), "ok é");
  // The literal is split because a hex escape takes in every hex digit that follows: "\xffb" would
  // be read as one escape, not as a bad byte and the letter b.
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\uFFFD");  // truncated 3-byte sequence: one replacement
  // ED may be followed only by 80 to 9F, so A0 does not continue it and the three bytes are
  // replaced one by one.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
}

TEST(StripSlashes, RemovesEveryTrailingSlash) {
  EXPECT_EQ(strip_trailing_slashes("http://h:1///"), "http://h:1");
  EXPECT_EQ(strip_trailing_slashes("///"), "");
  EXPECT_EQ(strip_trailing_slashes("http://h/p"), "http://h/p");
}

ConnArgs flags(std::optional<std::string> url, std::optional<std::string> token = std::nullopt,
               std::optional<std::string> workspace = std::nullopt) {
  ConnArgs f;
  f.url = std::move(url);
  f.token = std::move(token);
  f.workspace = std::move(workspace);
  return f;
}

class Resolve : public ::testing::Test {
 protected:
  Resolve() : cwd(work.path()) {
    env.set("HOME", home.path().string());
    for (const char* v : {"QUORVEX_URL", "QUORVEX_TOKEN", "QUORVEX_WORKSPACE", "QUORVEX_TASK"}) {
      env.unset(v);
    }
  }
  void settings(const std::string& json) {
    write_file(home.path() / ".config" / "quorvex" / "config.json", json);
  }
  // A failed resolution is recorded and an empty connection returned, so the caller's checks go on
  // instead of reading a value that is not there.
  ResolvedConnection resolve(const ConnArgs& flags = {}) {
    auto r = resolve_connection(flags);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ResolvedConnection{};
  }
  // Members are built in this order and destroyed in reverse: work must exist before cwd takes its
  // path, and both directories outlive env and cwd.
  TempDir home;
  TempDir work;
  ScopedEnv env;
  ScopedCwd cwd;
};

TEST_F(Resolve, DefaultsWithNothingConfigured) {
  auto c = resolve();
  EXPECT_EQ(c.url, "http://127.0.0.1:8080");
  EXPECT_FALSE(c.token);
  EXPECT_FALSE(c.workspace);
  EXPECT_FALSE(c.user_id);
  EXPECT_FALSE(c.task);
  EXPECT_FALSE(c.binding_path);
}

TEST_F(Resolve, UrlPrecedenceAndSlashes) {
  settings(R"({"url":"http://settings/"})");
  EXPECT_EQ(resolve().url, "http://settings");
  env.set("QUORVEX_URL", " \t ");  // blank env counts as unset
  EXPECT_EQ(resolve().url, "http://settings");
  env.set("QUORVEX_URL", " http://env// ");  // kept untrimmed; only slashes at the very end go
  EXPECT_EQ(resolve().url, " http://env// ");
  env.set("QUORVEX_URL", "http://env///");
  EXPECT_EQ(resolve().url, "http://env");
  EXPECT_EQ(resolve(flags("http://flag/")).url, "http://flag");
  EXPECT_EQ(resolve(flags("  ")).url, "http://env");
}

TEST_F(Resolve, TokenAndUserId) {
  settings(R"({"token":"settings-tok","userId":"usr_s"})");
  auto c = resolve();
  EXPECT_EQ(c.token, "settings-tok");
  EXPECT_EQ(c.user_id, "usr_s");
  env.set("QUORVEX_TOKEN", "  ");
  c = resolve();
  EXPECT_EQ(c.token, "settings-tok");
  EXPECT_EQ(c.user_id, "usr_s");
  c = resolve(flags(std::nullopt, ""));  // a typed blank flag still hides the settings user
  EXPECT_EQ(c.token, "settings-tok");
  EXPECT_FALSE(c.user_id);
  env.set("QUORVEX_TOKEN", "env-tok");
  c = resolve();
  // The settings user belongs to the settings token: once the token comes from the environment,
  // user_id is empty although the file still names one.
  EXPECT_EQ(c.token, "env-tok");
  EXPECT_FALSE(c.user_id);
  EXPECT_EQ(resolve(flags(std::nullopt, "flag-tok")).token, "flag-tok");
}

TEST_F(Resolve, WorkspaceAndTaskPrecedence) {
  settings(R"({"workspace":"ws_settings"})");
  EXPECT_EQ(resolve().workspace, "ws_settings");
  write_file(work.path() / ".quorvex", R"({"workspace":"ws_binding","task":"task_b"})");
  auto c = resolve();
  EXPECT_EQ(c.workspace, "ws_binding");
  EXPECT_EQ(c.task, "task_b");
  EXPECT_EQ(c.binding_path, work.path() / ".quorvex");
  env.set("QUORVEX_WORKSPACE", "ws_env");
  env.set("QUORVEX_TASK", "task_env");
  c = resolve();
  EXPECT_EQ(c.workspace, "ws_env");
  EXPECT_EQ(c.task, "task_env");
  EXPECT_EQ(resolve(flags(std::nullopt, std::nullopt, "ws_flag")).workspace, "ws_flag");
  // With the variable gone, the blank flag falls through to the next source, the binding, which
  // still outranks ws_settings.
  env.unset("QUORVEX_WORKSPACE");
  EXPECT_EQ(resolve(flags(std::nullopt, std::nullopt, " ")).workspace, "ws_binding");
}

// A malformed binding is no error: its workspace and task are passed over, settings fill in, and
// the path is still returned.
TEST_F(Resolve, BrokenBindingStillReportsItsPath) {
  settings(R"({"workspace":"ws_settings"})");
  write_file(work.path() / ".quorvex", "{not json");
  auto c = resolve();
  EXPECT_EQ(c.workspace, "ws_settings");
  EXPECT_FALSE(c.task);
  EXPECT_EQ(c.binding_path, work.path() / ".quorvex");
}

// The settings file is parsed even though the flags supply all three values, so a url of the wrong
// type stops the resolution.
TEST_F(Resolve, BadSettingsFailEvenWithEveryFlag) {
  settings(R"({"url":1})");
  auto r = resolve_connection(flags("http://x", "t", "w"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "parse config at " + (home.path() / ".config/quorvex/config.json").string());
}

}  // namespace
}  // namespace quorvex::cli
