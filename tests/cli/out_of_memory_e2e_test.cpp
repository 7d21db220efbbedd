// Running out of memory while a large answer is shown or saved ends the command with an error
// report and status 1, never with a signal, and leaves no temporary behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/conn_flags.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

class OutOfMemoryTest : public CliTest {};

// "[-0,-0,…]" of about `bytes` bytes: the element count a value tree pays most for.
std::string number_texts(std::size_t bytes) {
  std::string out = "[";
  out.reserve(bytes + 3);
  while (out.size() < bytes) out += out.size() == 1 ? "-0" : ",-0";
  out += "]";
  return out;
}

// Each command is run under caps from below what it needs to more than enough: wherever the
// memory runs out (reading the answer, rendering a cell or a row, writing, unwinding a value built
// whole), the outcome is the output or an error report, and some cap gives the error.
TEST_F(OutOfMemoryTest, AnswersOfEveryShapeEndInAnErrorUnderAnAddressSpaceCap) {
  if (kProgramSanitized) GTEST_SKIP() << "a sanitized program cannot start under the cap";
  const std::string cell = number_texts(std::size_t{24} << 20);
  const std::string row = R"({"id":"e","values":{"h":{"json":)" + cell + "}}}";
  server.on("POST", "/v1/workspaces/ws_1/query", Reply::json(R"({"items":[)" + row + "]}"));
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1", Reply::json(R"({"id":"sht_1"})"));
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1/entries",
            Reply::json(R"({"items":[)" + row + "]}"));
  server.on("POST", "/v1/workspaces/ws_1/derivations/drv_1/pull",
            Reply::json(R"({"batchId":"b","rows":[)" + row + "]}"));
  server.on("GET", "/v1/workspaces/ws_1/sheets/sht_1/ledger-log", Reply::json(cell));
  set_stdout_file(cwd() / "out.txt");

  const std::vector<std::vector<std::string>> commands = {
      {"query", "--json", "{}"},
      {"query", "--json", "{}", "--raw"},
      {"entry", "query", "sht_1"},
      {"tasks", "pull", "drv_1"},
      {"log", "sht_1"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    bool failed = false;
    bool passed = false;
    for (uint64_t cap : {32, 40, 48, 56, 64, 80, 96, 128, 192, 256, 512, 1024}) {
      SCOPED_TRACE(cap);
      set_address_space_mib(cap);
      auto r = run(with_conn({}, command, server.url()));
      if (r.status == 0) {
        passed = true;
        continue;
      }
      failed = true;
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_THAT(r.err, ::testing::StartsWith("Error: ")) << r;
      if (std::filesystem::exists(cwd() / "batch")) {
        for (const auto& e : std::filesystem::directory_iterator(cwd() / "batch")) {
          const std::string name = e.path().filename().string();
          EXPECT_TRUE(name == "rows.jsonl" || name == "recipe.json") << name;
        }
      }
    }
    EXPECT_TRUE(failed) << "no cap was small enough";
    EXPECT_TRUE(passed) << "no cap was large enough";
  }
}

}  // namespace
}  // namespace quorvex::testing
