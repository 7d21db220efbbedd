// Fuzzes the readers of a deployment tool's status answer (kubectl's JSON, docker compose's
// first line): any bytes give a status or, for kubectl, a decode error; never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "deployment/k8s.hpp"
#include "deployment/local.hpp"
#include "platform/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex;
  // The backends hand over the answer decoded as UTF-8 with bad bytes replaced.
  const std::string answer =
      platform::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto k8s = deployment::k8s::read_status(answer, "api");
  if (k8s) {
    if (k8s->name != "api") std::abort();
  } else if (k8s.error().kind() != deployment::DeploymentError::Kind::kBackend ||
             !k8s.error().detail().starts_with("decode kubectl json: ")) {
    std::abort();
  }
  auto local = deployment::local::read_status(answer, "web");
  if (local.ready_replicas != local.desired_replicas || local.ready_replicas > 1) std::abort();
  for (const auto& line : deployment::split_lines(answer)) {
    if (line.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
