// `openapi dump` end to end: the in-process document on standard output or in a file, and the
// document checked by a structural OpenAPI 3.1 validator when node is available.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
