// The progress file of `columnar migrate`, `columnar-migrate-manifest.json` in the data directory:
// the sheets already written into the column-delta log, so that a rerun skips them. Written in a
// fixed member order (`version`, then `completed`), pretty-printed, without a final line break.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/fs_stream.hpp"

namespace quorvex::cli::commands::columnar {

inline constexpr std::string_view kManifestFile = "columnar-migrate-manifest.json";

struct MigrateManifest {
  uint32_t version = 1;  // read and kept, but always written as 1
  // Sheet id texts, compared exactly; texts that are not sheet ids are kept as they are.
  std::set<std::string> completed;
};

// Reads the manifest's text: an object with `version` (u32) and `completed` (strings), other
// members skipped, or the array form [version, completed]. Fails with the reader's message.
std::expected<MigrateManifest, std::string> parse_manifest(std::string_view text);

// The manifest's text, `version` written as 1 and `completed` in ascending byte order.
std::string serialize_manifest(const MigrateManifest& manifest);

// The manifest's temporary, beside it: its name followed by ".tmp".
std::filesystem::path manifest_temporary(const std::filesystem::path& manifest);

// A new text of the manifest, written to its temporary and waiting to be put in place. The
// temporary has a fixed name: one left by a run that was killed is removed by its name (a link
// there is removed, never followed) and the file created anew, exclusively. A manifest with more
// than one link is refused, and so is a symbolic link's target: the link itself would be replaced.
// Move-only; destroying it unpublished removes the temporary.
class ManifestUpdate {
 public:
  // Writes `text` to the temporary. Run it on the command's thread: the temporary is registered
  // for removal should a terminating signal end the program. Fails with "write manifest tmp {}"
  // (the temporary) or, when the manifest itself is refused, "publish manifest {}".
  static platform::Result<ManifestUpdate> prepare(const std::filesystem::path& manifest,
                                                  std::string_view text);

  ManifestUpdate(ManifestUpdate&&) noexcept = default;
  ManifestUpdate& operator=(ManifestUpdate&&) = delete;

  // Syncs the temporary, renames it over the manifest and syncs the directory. May run on a
  // worker thread while the command's thread leaves this object alone. Fails with "write manifest
  // tmp {}" or "publish manifest {}"; the temporary is then gone and the manifest as it was.
  platform::Result<void> publish();

  // Prints, on standard error, the warning for a directory that could not be synced after the
  // rename, if any. Call it on the command's thread once `publish` has returned.
  void report() const;

 private:
  ManifestUpdate(std::filesystem::path manifest, platform::fs::StreamedFile file)
      : manifest_(std::move(manifest)), file_(std::move(file)) {}

  std::filesystem::path manifest_;
  platform::fs::StreamedFile file_;
  platform::fs::Committed committed_;
};

// `ManifestUpdate::prepare`, `publish` and `report` in one go, on the command's thread.
platform::Result<void> publish_manifest(const std::filesystem::path& manifest,
                                        std::string_view text);

}  // namespace quorvex::cli::commands::columnar
