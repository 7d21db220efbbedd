// End-to-end tests of workspace-scoped commands: the command words followed by the connection
// flags that point at the fake server, with token "t" and workspace "ws_1".
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace quorvex::testing {

inline std::vector<std::string> with_conn(std::initializer_list<std::string> head,
                                          std::vector<std::string> args, const std::string& url) {
  args.insert(args.begin(), head);
  for (const std::string& flag :
       {std::string("--url"), url, std::string("--token"), std::string("t"),
        std::string("--workspace"), std::string("ws_1")}) {
    args.push_back(flag);
  }
  return args;
}

}  // namespace quorvex::testing
