// Shared set-up of the `columnar` end-to-end tests: a data directory under the working
// directory, its paths, and runners of the two subcommands on it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "columnar/wal.hpp"
#include "support/datadir_fixture.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {

namespace dd = datadir;

class ColumnarE2eTest : public CliTest {
 protected:
  ColumnarE2eTest() { use_data_dir("data"); }

  // Points the runners at `<cwd>/<name>` (created).
  void use_data_dir(const std::string& name) {
    rel_ = name;
    data_ = cwd() / name;
    std::filesystem::create_directories(data_);
  }

  std::filesystem::path coldelta() const { return data_ / "coldelta"; }
  std::filesystem::path wal_bin() const { return data_ / "wal" / "wal.bin"; }
  std::filesystem::path manifest() const { return data_ / "columnar-migrate-manifest.json"; }

  RunResult reverse_export(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"columnar", "reverse-export", "--data-dir", rel_};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  RunResult migrate(const types::WorkspaceId& ws, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"columnar", "migrate",     "--data-dir",
                                     rel_,       "--workspace", ws.to_string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  // Every record of the log, in order.
  std::vector<columnar::ColumnWalRecord> log_records() const {
    auto records = columnar::wal::replay(coldelta());
    EXPECT_TRUE(records.has_value());
    return records ? std::move(*records) : std::vector<columnar::ColumnWalRecord>{};
  }

  std::filesystem::path data_;
  std::string rel_;  // the data directory as passed, relative to the working directory
};

inline constexpr std::string_view kReverseAdvice =
    "next: stop the server, clear QUORVEX_COLUMNAR_SOT, and restart — row-major is the "
    "source-of-truth again.\n";
inline constexpr std::string_view kMigrateAdvice =
    "next: enable QUORVEX_COLUMNAR_SOT and restart — columnar restores these sheets from the WAL "
    "on boot.\n";

}  // namespace quorvex::testing
