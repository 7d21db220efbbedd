#include "platform/signal_cleanup.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

namespace quorvex::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSlots = 8;

// A file the handler may remove: its name in the folder open at `folder`. Both are written before
// `armed` is set, and the descriptor is closed only after `armed` is reset, so the handler never
// reads a half-written name nor unlinks through a number that may meanwhile name something else.
struct Slot {
  std::atomic<bool> armed{false};
  int folder = -1;
  char name[NAME_MAX + 1];
};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads `armed`");

Slot g_slots[kSlots];
// The line of the live `NoticeOnTermination`, written by the handler; set whole before it is
// published here and freed only after it has been taken away again.
std::atomic<const std::string*> g_notice{nullptr};
static_assert(std::atomic<const std::string*>::is_always_lock_free, "the handler reads `g_notice`");

// The thread that makes the registrations; written before the handler is installed.
pthread_t g_owner;
// Live registrations and holders. Touched by the registering thread only, never by the handler.
int g_live = 0;
bool g_installed[std::size(kSignals)] = {};
struct sigaction g_previous[std::size(kSignals)];

void on_termination(int sig) {
  if (pthread_equal(pthread_self(), g_owner) == 0) {
    // The owner may be between creating a file and registering it, with the signals blocked:
    // the signal waits there and is handled when that step is over.
    int saved = errno;
    ::pthread_kill(g_owner, sig);
    errno = saved;
    return;
  }
  remove_registered_paths();
  if (const std::string* line = g_notice.load(std::memory_order_acquire)) {
    int saved = errno;
    write_to_stderr(*line);
    errno = saved;
  }
  // Die of the signal itself: it is blocked while this handler runs and lands on return.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install() {
  g_owner = ::pthread_self();
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction current {};
    if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
    bool is_default = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (!is_default) continue;
    struct sigaction action {};
    action.sa_handler = on_termination;
    // A thread that only hands the signal on carries on with what it was doing.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    if (::sigaction(kSignals[i], &action, &g_previous[i]) == 0) g_installed[i] = true;
  }
}

void uninstall() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (!g_installed[i]) continue;
    ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
}

void acquire() {
  if (g_live++ == 0) install();
}

void drop() {
  if (--g_live == 0) uninstall();
}

}  // namespace

void ignore_file_size_signal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

TerminationSignalsHeld::TerminationSignalsHeld() {
  acquire();
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kSignals) sigaddset(&held, sig);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  int saved = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  drop();
  errno = saved;
}

RemoveOnTermination::RemoveOnTermination(int folder, std::string_view name) {
  if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string_view::npos) return;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.armed.load(std::memory_order_relaxed)) continue;
    // A descriptor of the registration's own: the folder stays reachable for as long as the
    // registration lives, whatever its owner does with its descriptor.
    const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (held < 0) return;
    slot.folder = held;
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    acquire();
    slot.armed.store(true, std::memory_order_release);
    slot_ = i;
    return;
  }
}

RemoveOnTermination::RemoveOnTermination(RemoveOnTermination&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

RemoveOnTermination& RemoveOnTermination::operator=(RemoveOnTermination&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void RemoveOnTermination::release() noexcept {
  if (slot_ < 0) return;
  Slot& slot = g_slots[slot_];
  slot.armed.store(false, std::memory_order_release);
  const int saved = errno;
  ::close(std::exchange(slot.folder, -1));
  errno = saved;
  slot_ = -1;
  drop();
}

NoticeOnTermination::NoticeOnTermination(std::string line)
    : NoticeOnTermination(std::vector<std::string>{std::move(line)}) {}

NoticeOnTermination::NoticeOnTermination(std::vector<std::string> lines)
    : lines_(new std::vector<std::string>(std::move(lines))) {
  if (lines_->empty()) lines_->emplace_back();
  shown_ = &lines_->front();
  acquire();
  g_notice.store(shown_, std::memory_order_release);
}

NoticeOnTermination::NoticeOnTermination(NoticeOnTermination&& other) noexcept
    : lines_(std::exchange(other.lines_, nullptr)), shown_(std::exchange(other.shown_, nullptr)) {}

NoticeOnTermination& NoticeOnTermination::operator=(NoticeOnTermination&& other) noexcept {
  if (this != &other) {
    release();
    lines_ = std::exchange(other.lines_, nullptr);
    shown_ = std::exchange(other.shown_, nullptr);
  }
  return *this;
}

void NoticeOnTermination::show(std::size_t which) noexcept {
  if (lines_ == nullptr || which >= lines_->size()) return;
  const std::string* next = &(*lines_)[which];
  // Only while this notice is the live one: a newer one that replaced it stays.
  const std::string* expected = shown_;
  g_notice.compare_exchange_strong(expected, next, std::memory_order_acq_rel);
  shown_ = next;
}

void NoticeOnTermination::release() noexcept {
  if (lines_ == nullptr) return;
  // Only this notice's own line is taken away: a newer one that replaced it stays.
  const std::string* expected = shown_;
  g_notice.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  delete lines_;
  lines_ = nullptr;
  shown_ = nullptr;
  drop();
}

void write_to_stderr(std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void remove_registered_paths() noexcept {
  const int saved = errno;
  for (Slot& slot : g_slots) {
    if (slot.armed.load(std::memory_order_acquire)) ::unlinkat(slot.folder, slot.name, 0);
  }
  errno = saved;
}

}  // namespace quorvex::platform
