/*
 * Turns decoded Arrow streams into JSON that can be compared with what the JavaScript Arrow
 * package reads, and runs Node tools with that package. `dump` lists the schema and then every
 * batch column by column, choosing for each cell a JSON form that keeps its value exact.
 * `node_unavailable` comes first in a test that needs Node: it installs the package into the build
 * folder when it is absent and returns a reason when that cannot be done. `run_node_tool` then
 * starts a child process whose `NODE_PATH` points at that folder and collects its output and
 * status.
 */
#include "arrow_js_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "columnar/conversion.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace quorvex::columnar::arrow_js {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* unit_name(uint8_t unit) {
  static const char* const kNames[] = {"SECOND", "MILLISECOND", "MICROSECOND", "NANOSECOND"};
  // The bound check keeps an unknown unit from reading past the table.
  return unit < 4 ? kNames[unit] : "?";
}

json metadata(const std::vector<arrow::KeyValue>& kvs) {
  json out = json::object();
  // Keys become object members, so for a repeated key the last value wins and the original order
  // is not kept.
  for (const auto& [k, v] : kvs) out[k] = v;
  return out;
}

// Adds only the attributes that matter for the type at hand; any type not named here is described
// by its numeric id alone.
json type_info(const arrow::DataType& t) {
  json info = {{"typeId", static_cast<int>(t.id)}};
  if (t.id == arrow::TypeId::Int) {
    info["bitWidth"] = t.bit_width;
    info["signed"] = t.is_signed;
  } else if (t.id == arrow::TypeId::Decimal) {
    info["precision"] = t.precision;
    info["scale"] = t.scale;
    info["bitWidth"] = t.bit_width;
  } else if (t.id == arrow::TypeId::Timestamp) {
    info["unit"] = unit_name(t.unit);
    // A missing timezone is written as an explicit null, which keeps it distinct from an empty
    // name.
    info["timezone"] = t.timezone ? json(*t.timezone) : json(nullptr);
  }
  return info;
}

std::string hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // High half first, always two digits per byte: 0x0f gives "0f".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

template <class T>
T load(const arrow::Array& a, int64_t i) {
  // Copying the bytes avoids a misaligned read. `T` must have the width of the column's values,
  // since `i` is scaled by its size: element 3 of an `int32_t` column starts at byte 12.
  T v;
  std::memcpy(&v, a.values().data() + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return v;
}

json cell(const arrow::Array& a, int64_t i) {
  // Nulls are settled first, so a value slot is read only when it is valid.
  if (!a.is_valid(i)) return nullptr;
  const arrow::DataType& t = a.type();
  switch (t.id) {
    case arrow::TypeId::Bool:
      return a.bool_at(i);
    case arrow::TypeId::Timestamp:
      // Wide integers are written as decimal strings because a JavaScript number is exact only up
      // to 2^53; 9007199254740993 would be rounded. The same holds for decimals and 64-bit
      // integers below.
      return std::to_string(a.int64_at(i));
    case arrow::TypeId::Decimal:
      return int128_to_string(a.int128_at(i));
    case arrow::TypeId::Int:
      switch (t.bit_width) {
        case 64:
          return std::to_string(a.int64_at(i));
        case 32:
          return load<int32_t>(a, i);
        case 16:
          return load<int16_t>(a, i);
        default:
          return load<int8_t>(a, i);
      }
    case arrow::TypeId::FloatingPoint:
      // Widening a float to double is exact, and JavaScript numbers are doubles too.
      return t.bit_width == 64 ? load<double>(a, i) : static_cast<double>(load<float>(a, i));
    case arrow::TypeId::Utf8:
    case arrow::TypeId::LargeUtf8: {
      auto b = a.bytes_at(i);
      return std::string(b.begin(), b.end());
    }
    case arrow::TypeId::Binary:
    case arrow::TypeId::LargeBinary:
      return hex(a.bytes_at(i));
    default:
      return "(not dumped)";
  }
}

std::vector<std::string> path_dirs() {
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The search still runs when `start` equals the size, where it finds no colon and moves `start`
  // past the end. Empty entries are skipped, so "/a::/b" gives "/a" and "/b".
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    if (end > start) dirs.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

bool on_path(const std::string& program) {
  for (const auto& dir : path_dirs()) {
    if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The build folder that holds the installed package: <build>/arrow_js.
fs::path install_dir() { return fs::path(QX_BINARY_PATH).parent_path().parent_path() / "arrow_js"; }

// Runs a program to its end and returns its two output streams and its status.
ChildResult run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  ChildResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child has no use for the read ends; its own output goes through descriptors 1 and 2.
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited `NODE_PATH` is dropped, so only one passed in `extra_env` reaches the child.
    // The 10 is the length of the prefix including "=".
    if (std::strncmp(*e, "NODE_PATH=", 10) != 0) env_strings.emplace_back(*e);
  }
  env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
  // Pointers are taken only once `env_strings` is complete, since growing the vector would move
  // the strings they point into.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // The spawn call wants non-const character pointers, hence a private copy of the arguments.
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  // The write ends are closed next: the reads below see end of file only when no process holds
  // them open any more.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // The spawn call returns its error number directly instead of setting `errno`.
    result.err = std::strerror(rc);
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  // Both pipes are drained together. Reading one to its end first could hang, because the child
  // blocks once the other pipe is full.
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[k].fd);
        // `poll` ignores negative descriptors, so a finished stream drops out while the other goes
        // on.
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is mapped as shells do it: signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

json dump(const arrow::StreamContents& stream) {
  json fields = json::array();
  for (const auto& f : stream.schema->fields) {
    fields.push_back({{"name", f.name},
                      {"nullable", f.nullable},
                      {"metadata", metadata(f.metadata)},
                      {"type", type_info(f.type)}});
  }
  json batches = json::array();
  for (const auto& b : stream.batches) {
    // A lone empty batch is what the package shows for a stream without batches.
    if (b.num_rows() == 0 && stream.batches.size() == 1) continue;
    json columns = json::array();
    for (size_t c = 0; c < b.num_columns(); ++c) {
      const auto& a = b.column(c);
      json values = json::array();
      for (int64_t i = 0; i < a.length(); ++i) values.push_back(cell(a, i));
      // Columns are matched to schema fields by position, so a batch needs its columns in schema
      // order.
      columns.push_back({{"name", stream.schema->fields[c].name},
                         {"nullCount", a.null_count()},
                         {"values", values}});
    }
    batches.push_back({{"rows", b.num_rows()}, {"columns", columns}});
  }
  return {{"schemaMetadata", metadata(stream.schema->metadata)},
          {"fields", fields},
          {"batches", batches}};
}

fs::path fixture_dir() { return fs::path(QX_SOURCE_DIR) / "tests/columnar/fixtures/arrow_js"; }
fs::path script_dir() { return fs::path(QX_SOURCE_DIR) / "tests/columnar/arrow_js"; }

ChildResult run_node_tool(const std::vector<std::string>& argv) {
  return run(argv, {"NODE_PATH=" + (install_dir() / "node_modules").string()});
}

// Returns nothing when Node and the package are ready, otherwise the reason they are not.
std::optional<std::string> node_unavailable() {
  if (!on_path("node")) return "node is not installed";
  const fs::path dir = install_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Tests run in parallel processes: one installs, the others wait for it.
  const int lock = ::open((dir / ".install.lock").c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0) return "cannot create " + (dir / ".install.lock").string();
  ::flock(lock, LOCK_EX);
  std::optional<std::string> why;
  // Checked only under the lock, so a process that waited finds the finished installation and does
  // not repeat it.
  if (!fs::exists(dir / "node_modules/apache-arrow/package.json")) {
    if (!on_path("npm")) {
      why = "npm is not installed";
    } else {
      // `npm ci` needs both the manifest and the lock file in its folder; copying them there puts
      // `node_modules` in the build folder, not the source tree.
      for (const char* f : {"package.json", "package-lock.json"}) {
        fs::copy_file(script_dir() / f, dir / f, fs::copy_options::overwrite_existing, ec);
      }
      auto r = run({"npm", "--prefix", dir.string(), "ci", "--no-audit", "--no-fund"}, {});
      if (r.status != 0) why = "npm ci failed: " + r.err;
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return why;
}

}  // namespace quorvex::columnar::arrow_js
