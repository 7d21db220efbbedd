/*
 * Converts the migration manifest, a version and a set of completed keys, between JSON text and
 * memory, and replaces its file on disk. Reading checks the shape first and then each value, and
 * reports the first problem as text. Writing goes through a temporary named after the manifest:
 * `prepare` fills it, `publish` commits it in the manifest's place, and `report` passes on what
 * the commit returned. They must run in that order, and `publish_manifest` does so for callers
 * with nothing to do in between.
 */
#include "cli/commands/columnar_manifest.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>

#include "cli/terminal_text.hpp"
#include "platform/fs.hpp"
#include "platform/io_error.hpp"
#include "platform/json.hpp"
#include "store/error.hpp"
#include "types/exchange_error.hpp"

namespace quorvex::cli::commands::columnar {
namespace {

using platform::Json;
using Err = std::unexpected<std::string>;

constexpr std::string_view kWhat = "struct MigrateManifest";
constexpr std::array<std::string_view, 2> kFields = {"version", "completed"};

std::string invalid_type(const Json& found, std::string_view expected) {
  return types::ExchangeError::invalid_type(found, expected).message();
}

// The unsigned test comes first because the integer test also accepts unsigned values; what
// reaches the second branch is negative. So 4294967296 fails as too large, -1 fails as an integer
// out of range, and 1.5 fails as a wrong type.
std::expected<uint32_t, std::string> read_version(const Json& n) {
  if (n.is_number_unsigned()) {
    const uint64_t v = n.get<uint64_t>();
    if (v > UINT32_MAX) return Err(fmt::format("invalid value: integer `{}`, expected u32", v));
    return static_cast<uint32_t>(v);
  }
  if (n.is_number_integer()) {
    return Err(fmt::format("invalid value: integer `{}`, expected u32", n.get<int64_t>()));
  }
  return Err(invalid_type(n, "u32"));
}

// Repeated keys collapse into one, and an empty array gives an empty set. A single item that is
// not a string fails the whole list.
std::expected<std::set<std::string>, std::string> read_completed(const Json& n) {
  if (!n.is_array()) return Err(invalid_type(n, "a sequence"));
  std::set<std::string> out;
  for (const Json& item : n) {
    if (!item.is_string()) return Err(invalid_type(item, "a string"));
    out.insert(item.get<std::string>());
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) { return store::display_path(p); }

platform::Error io_failure(std::string context, const platform::IoError& e) {
  return platform::Error(e.message()).context(std::move(context));
}

// A failure after the temporary was made: it is removed again before the error is shown, and the
// error says so rather than point at a file that is no longer there.
platform::Error removed_tmp(const std::filesystem::path& temp, const platform::IoError& e) {
  return platform::Error(fmt::format("{}; the temporary was removed again and the manifest left "
                                     "as it was",
                                     e.message()))
      .context(fmt::format("write manifest tmp {}", path_text(temp)));
}

}  // namespace

// Accepts an object with both fields or an array holding them in order, so [1, ["a"]] reads like
// {"version": 1, "completed": ["a"]}. Both fields must be present before either value is checked.
// The two pointers refer into `doc`, which has to outlive their use.
std::expected<MigrateManifest, std::string> parse_manifest(std::string_view text) {
  auto doc = platform::read_json(text, platform::kJsonMaxNesting, kFields);
  if (!doc) return Err(doc.error().message());
  const Json* version = nullptr;
  const Json* completed = nullptr;
  if (doc->is_object()) {
    auto v = doc->find("version");
    if (v == doc->end()) return Err("missing field `version`");
    auto c = doc->find("completed");
    if (c == doc->end()) return Err("missing field `completed`");
    version = &*v;
    completed = &*c;
  } else if (doc->is_array()) {
    // Exactly two elements are required, which also keeps the indexing below in range.
    if (doc->size() != 2) {
      return Err(fmt::format("invalid length {}, expected {} with 2 elements", doc->size(), kWhat));
    }
    version = &(*doc)[0];
    completed = &(*doc)[1];
  } else {
    return Err(invalid_type(*doc, kWhat));
  }
  MigrateManifest manifest;
  auto v = read_version(*version);
  if (!v) return Err(v.error());
  // Any u32 is accepted here; judging whether the version is a supported one is left to the
  // caller.
  manifest.version = *v;
  auto c = read_completed(*completed);
  if (!c) return Err(c.error());
  manifest.completed = std::move(*c);
  return manifest;
}

// The version is written as the constant 1, whatever `manifest.version` holds. Keys come out in
// the set's sorted order, so equal sets give identical text. There is no newline after the closing
// brace.
std::string serialize_manifest(const MigrateManifest& manifest) {
  std::string out = "{\n  \"version\": 1,\n  \"completed\": [";
  // An empty set is closed on the same line, as "completed": [].
  if (manifest.completed.empty()) {
    out += "]\n}";
    return out;
  }
  bool first = true;
  for (const std::string& key : manifest.completed) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    // The JSON writer adds the quotes and escapes, so a key holding a quote or backslash still
    // reads back unchanged.
    out += platform::write_json_compact(Json(key));
  }
  out += "\n  ]\n}";
  return out;
}

std::filesystem::path manifest_temporary(const std::filesystem::path& manifest) {
  std::filesystem::path temp = manifest;
  // Appends to the file name itself, so "m.json" becomes "m.json.tmp" and keeps its own extension.
  temp += ".tmp";
  return temp;
}

platform::Result<ManifestUpdate> ManifestUpdate::prepare(const std::filesystem::path& manifest,
                                                         std::string_view text) {
  const std::filesystem::path temp = manifest_temporary(manifest);
  auto file = platform::fs::StreamedFile::open(
      manifest,
      {.temp_name = temp.filename().string(), .through_link = false, .single_link = true});
  if (!file) {
    const platform::fs::ReplaceError& e = file.error();
    // The failed step decides which path the error names: the temporary or the manifest itself.
    if (e.step == platform::fs::ReplaceError::Step::kTemporary) {
      return std::unexpected(
          io_failure(fmt::format("write manifest tmp {}", path_text(e.path)), e.error));
    }
    return std::unexpected(
        io_failure(fmt::format("publish manifest {}", path_text(manifest)), e.error));
  }
  if (auto w = file->write(text); !w) return std::unexpected(removed_tmp(temp, w.error()));
  // The open file moves into the returned update, which holds the text ready until `publish`.
  return ManifestUpdate(manifest, std::move(*file));
}

platform::Result<void> ManifestUpdate::publish() {
  // Taken before the commit, because the failure message below still needs the name.
  const std::filesystem::path temp = file_.temporary();
  auto committed = file_.commit();
  if (!committed) {
    const platform::fs::ReplaceError& e = committed.error();
    if (e.step == platform::fs::ReplaceError::Step::kTemporary) {
      return std::unexpected(removed_tmp(temp, e.error));
    }
    return std::unexpected(
        io_failure(fmt::format("publish manifest {}", path_text(manifest_)), e.error));
  }
  // Kept for `report`, which has something to tell only after a commit that succeeded.
  committed_ = std::move(*committed);
  return {};
}

void ManifestUpdate::report() const { warn_unconfirmed(committed_); }

// Stops at the first step that fails, so `report` runs only once the new manifest is published.
platform::Result<void> publish_manifest(const std::filesystem::path& manifest,
                                        std::string_view text) {
  auto update = ManifestUpdate::prepare(manifest, text);
  if (!update) return std::unexpected(update.error());
  if (auto published = update->publish(); !published) return published;
  update->report();
  return {};
}

}  // namespace quorvex::cli::commands::columnar
