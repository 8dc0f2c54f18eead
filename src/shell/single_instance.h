// One instance per user data folder. Who is first is decided by a lock on a file in the data
// folder (owner-only); a later start then asks the first, through a Unix socket that only the
// same user can reach, to bring its window forward, and ends. Nothing here is reachable by
// other accounts: they can neither hold the lock nor speak to the socket.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "shell/fd_io.h"

namespace shell {

struct InstancePlaces {
  std::filesystem::path lock_file;  // "<data folder>/instance.lock"
  std::filesystem::path socket;     // in the runtime folder, else "<data folder>/instance.sock"
};

// Where the lock and the socket of `data_dir` live. `runtime_dir` is $XDG_RUNTIME_DIR (empty
// when unset); it is used only when it is a folder of this user that nobody else can enter.
InstancePlaces instance_places(const std::string& identifier, const std::filesystem::path& data_dir,
                               const std::filesystem::path& runtime_dir);

// This process is the first: it holds the lock for as long as it runs, and listens on the
// socket (no listener when the socket could not be made: the window then cannot be raised).
struct FirstInstance {
  UniqueFd lock;
  UniqueFd listener;
};
// Another process is first; it has been asked to bring its window forward (when it could be
// reached).
struct LaterInstance {};
// Whether another process is first cannot be told (the lock file cannot be had): run.
struct UnknownInstance {};
using InstanceClaim = std::variant<FirstInstance, LaterInstance, UnknownInstance>;

InstanceClaim claim_instance(const InstancePlaces& places);

// The first instance's listener has a connection waiting: takes it. True when it was a
// request to bring the window forward from a process of this same user.
bool take_present_request(int listener);

}  // namespace shell
