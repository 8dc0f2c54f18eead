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

inline shell::CommandResult run_command(shell::App& app, std::string_view name,
                                        shell::Json args = shell::Json::object()) {
  for (const auto& row : app::command_table()) {
    if (row.name != name) continue;
    shell::Invoke invoke{shell::InvokeRequest{std::string(name), std::move(args), {}, "main"},
                         shell::Responder([](shell::Responder::Answer) {}),
                         std::make_shared<RecordingSink>()};
    return row.run(app, invoke);
  }
  ADD_FAILURE() << "no command " << name;
  return std::unexpected(std::string("no command"));
}

}  // namespace testing_support
