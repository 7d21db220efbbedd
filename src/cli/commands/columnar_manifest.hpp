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

// Replaces the manifest with `text` (`fs::replace_file`: a temporary file of a name made for this
// write beside it, removed on failure or when a terminating signal ends the program, synced,
// renamed over the manifest, the directory synced). A manifest with more than one link is
// refused, and so is a symbolic link's target: the link itself would be replaced. Fails with
// "write manifest tmp {}" (the temporary) or "publish manifest {}"; a directory that cannot be
// synced after the rename is a warning on standard error.
platform::Result<void> publish_manifest(const std::filesystem::path& manifest,
                                        std::string_view text);

}  // namespace quorvex::cli::commands::columnar
