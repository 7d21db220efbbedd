// `openapi dump` end to end: the in-process document on standard output or in a file, and the
// document checked by a structural OpenAPI 3.1 validator when node is available.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/routes/openapi_spec.hpp"
#include "cli/grammar/defaults.hpp"
#include "platform/json.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;

std::string expected_text() {
  return platform::write_json_pretty(api::openapi_spec::build(cli::grammar::kLocalDefaultUrl));
}

TEST_F(CliTest, OpenapiDumpPrintsTheDocumentWithOneLineBreak) {
  auto r = run({"openapi", "dump"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, expected_text() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(server.requests().empty());
  // Two-space indentation, keys in byte order from the first line on.
  EXPECT_EQ(
      r.out.rfind("{\n  \"components\": {\n    \"schemas\": {\n      \"ActiveBatchRef\": {", 0),
      0u);
}

TEST_F(CliTest, OpenapiDumpOutReplacesTheFileAndReportsItsSize) {
  fs::path out = cwd() / "openapi.json";
  write_file(out, std::string(300000, 'x'));  // longer than the document: nothing may remain
  auto r = run({"openapi", "dump", "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r;
  std::string text = expected_text();
  EXPECT_EQ(read_file(out), text);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wrote " + out.string() + " (" + std::to_string(text.size()) + " bytes)\n");
}

TEST_F(CliTest, OpenapiDumpOutIntoAMissingFolderFails) {
  fs::path out = cwd() / "missing" / "openapi.json";
  auto r = run({"openapi", "dump", "--out", out.string()});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: write " + out.string() + "\n", 0), 0u) << r;
  EXPECT_FALSE(fs::exists(out));
}

// `--out` of `openapi` is written as every `--out` is: standard output redirected to append to a
// file gets the document after what was there, and a write that fails part-way (the file-size
// limit here, a full disk alike) keeps the earlier document and leaves nothing beside it.
TEST_F(CliTest, OpenapiDumpOutAppendsToRedirectedStdoutAndKeepsTheFileOnFailure) {
  const std::string text = expected_text();
  fs::path log = cwd() / "log.txt";
  write_file(log, "prior\n");
  set_stdout_file(log, /*append=*/true);
  for (const char* out : {"/dev/stdout", "log.txt"}) {
    SCOPED_TRACE(out);
    auto r = run({"openapi", "dump", "--out", out});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.err,
              "wrote " + std::string(out) + " (" + std::to_string(text.size()) + " bytes)\n");
  }
  set_stdout_file(std::nullopt);
  EXPECT_EQ(read_file(log), "prior\n" + text + text);

  write_file(cwd() / "openapi.json", "old document");
  set_file_size_blocks(8);
  auto r = run({"openapi", "dump", "--out", "openapi.json"});
  set_file_size_blocks(std::nullopt);
  // The error of the write, not the death by SIGXFSZ.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: write openapi.json\n\nCaused by:\n    File too large (os error 27)\n");
  EXPECT_EQ(read_file(cwd() / "openapi.json"), "old document");
  EXPECT_EQ(names_in(cwd()), (std::vector<std::string>{"log.txt", "openapi.json"}));
}

// With standard output closed, the document is not written into whatever took its descriptor:
// `--out /dev/stdout` fails as plain output does.
TEST_F(CliTest, OpenapiDumpToAClosedStdoutFails) {
  set_stdout_closed(true);
  auto r = run({"openapi", "dump", "--out", "/dev/stdout"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: write /dev/stdout\n\nCaused by:\n    standard output is closed\n");
  r = run({"openapi", "dump"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err.rfind("Error: write standard output\n", 0), 0u) << r;
  EXPECT_TRUE(names_in(cwd()).empty());
}

// A write-only ("drop box") directory cannot be opened to sync the new name: the document is
// written all the same, one warning says what that means, and the command succeeds.
TEST_F(CliTest, OpenapiDumpIntoAWriteOnlyDirectoryWarnsAndSucceeds) {
  const fs::path drop = cwd() / "drop";
  fs::create_directory(drop);
  const fs::path out = drop / "openapi.json";
  RunOptions options;
  options.cwd = cwd();
  options.env = {{"HOME", home().string()}, {"NO_COLOR", "1"}};
  std::vector<std::string> args = {"openapi", "dump", "--out", out.string()};
  if (::geteuid() == 0) {
    // Root passes every permission check: the program runs as a user the directory belongs to.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(drop.c_str(), kNobody, kNobody), 0);
    fs::permissions(cwd(), fs::perms(0711));
    options.program = "/usr/bin/setpriv";
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", QX_BINARY_PATH});
  }
  fs::permissions(drop, fs::perms(0300));
  auto r = run_binary(args, options);
  fs::permissions(drop, fs::perms(0700));
  ASSERT_EQ(r.status, 0) << r;
  const std::string text = expected_text();
  EXPECT_EQ(r.err, "warning: " + out.string() + " was written, but its directory " + drop.string() +
                       " could not be opened to sync it, so the new name may not survive a "
                       "power loss: Permission denied (os error 13)\nwrote " +
                       out.string() + " (" + std::to_string(text.size()) + " bytes)\n");
  EXPECT_EQ(read_file(out), text);
  EXPECT_EQ(names_in(drop), std::vector<std::string>{"openapi.json"});
}

// Installs a structural OpenAPI 3.1 validator from npm into a folder of the build tree (never the
// source tree) and runs it on the dumped document.
TEST_F(CliTest, OpenapiDumpPassesAStructuralValidator) {
  if (std::system("command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node or npm is not installed";
  fs::path tools = fs::path(QX_BINARY_PATH).parent_path().parent_path() / "npm-openapi";
  fs::path package = tools / "node_modules" / "@seriousme" / "openapi-schema-validator";
  if (!fs::exists(package / "package.json")) {
    fs::create_directories(tools);
    std::string install = "npm install --no-audit --no-fund --silent --prefix '" + tools.string() +
                          "' @seriousme/openapi-schema-validator@2.11.0 >/dev/null 2>&1";
    if (std::system(install.c_str()) != 0) GTEST_SKIP() << "the validator could not be installed";
  }
  fs::path document = cwd() / "openapi.json";
  ASSERT_EQ(run({"openapi", "dump", "--out", document.string()}).status, 0);
  fs::path script = tools / "validate.mjs";
  write_file(script,
             "import { Validator } from '@seriousme/openapi-schema-validator';\n"
             "import { readFileSync } from 'node:fs';\n"
             "const result = await new Validator().validate(\n"
             "    JSON.parse(readFileSync(process.argv[2], 'utf8')));\n"
             "if (!result.valid) console.error(JSON.stringify(result.errors).slice(0, 4000));\n"
             "process.exit(result.valid ? 0 : 1);\n");
  fs::path log = cwd() / "validator.log";
  std::string command =
      "node '" + script.string() + "' '" + document.string() + "' >'" + log.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(log);
}

}  // namespace
}  // namespace quorvex::testing
