// Another user's entry of each kind a test lays at a name, as someone sharing a folder with the
// program could, while a command is between its check and its write.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quorvex::testing {

enum class ForeignKind { kFolder, kLink, kFifo, kFile };

// Makes an entry of `kind` at `at`, open to everyone (a link leads to `link_to`), and gives it to
// `owner`.
inline void make_foreign_entry(ForeignKind kind, const std::filesystem::path& at,
                               const std::filesystem::path& link_to, uid_t owner) {
  namespace fs = std::filesystem;
  switch (kind) {
    case ForeignKind::kFolder:
      fs::create_directory(at);
      fs::permissions(at, fs::perms(0777));
      break;
    case ForeignKind::kLink:
      fs::create_symlink(link_to, at);
      break;
    case ForeignKind::kFifo:
      EXPECT_EQ(::mkfifo(at.c_str(), 0666), 0);
      break;
    case ForeignKind::kFile:
      std::ofstream(at, std::ios::binary) << "theirs";
      fs::permissions(at, fs::perms(0666));
      break;
  }
  EXPECT_EQ(::lchown(at.c_str(), owner, owner), 0);
}

}  // namespace quorvex::testing
