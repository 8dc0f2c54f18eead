// Runs one row of the program's command table on the calling thread, as the command handler
// does, with `args` as the page's argument object.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fake_platform.h"
#include "main/commands.h"

namespace testing_support {

// Runs the row named by `request.name` with the whole request (raw bytes and headers included).
inline shell::CommandResult run_request(shell::App& app, shell::InvokeRequest request) {
  for (const auto& row : app::command_table()) {
    if (row.name != request.name) continue;
    shell::Invoke invoke{std::move(request), shell::Responder([](shell::Responder::Answer) {}),
                         std::make_shared<RecordingSink>()};
    return row.run(app, invoke);
  }
  ADD_FAILURE() << "no command " << request.name;
  return std::unexpected(std::string("no command"));
}

inline shell::CommandResult run_command(shell::App& app, std::string_view name,
                                        shell::Json args = shell::Json::object()) {
  return run_request(app, shell::InvokeRequest{std::string(name), std::move(args), {}, "main"});
}

}  // namespace testing_support
