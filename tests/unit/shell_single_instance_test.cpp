// One instance per data folder: the first holds a lock and listens; a later start asks it to
// come forward; other accounts can neither take its place nor reach it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "diagnostics_support.h"
#include "shell/files.h"
#include "shell/single_instance.h"

namespace {

namespace fs = std::filesystem;
using testing_support::mode_of;
using testing_support::TempDir;

// Connects to a Unix socket path and sends a later start's request to come forward, word for
// word: 0, or the error number of the connection.
int ask_through(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = rc == 0 ? 0 : errno;
  if (rc == 0) (void)::send(fd, "present\n", 8, MSG_NOSIGNAL);
  ::close(fd);
  return error;
}

struct SingleInstance : ::testing::Test {
  TempDir t;
  fs::path data = t.path / "data";
  fs::path runtime = t.path / "run";
  void SetUp() override {
    ASSERT_TRUE(shell::make_private_dir(data));
    ASSERT_TRUE(shell::make_private_dir(runtime));
  }
  shell::InstancePlaces places() const {
    return shell::instance_places("com.velmora.desktop", data, runtime);
  }
};

TEST_F(SingleInstance, TheFirstHoldsALaterStartAsksItToComeForward) {
  auto first = shell::claim_instance(places());
  ASSERT_TRUE(std::holds_alternative<shell::FirstInstance>(first));
  const auto& held = std::get<shell::FirstInstance>(first);
  ASSERT_GE(held.listener.get(), 0);
  EXPECT_EQ(places().socket.parent_path(), runtime);
  EXPECT_EQ(mode_of(places().socket), 0600u);
  EXPECT_EQ(mode_of(places().lock_file), 0600u);

  EXPECT_TRUE(std::holds_alternative<shell::LaterInstance>(shell::claim_instance(places())));
  EXPECT_TRUE(shell::take_present_request(held.listener.get()));
  EXPECT_FALSE(shell::take_present_request(held.listener.get())) << "nothing else is waiting";

  // Another data folder has its own instance.
  const fs::path other = t.path / "other";
  ASSERT_TRUE(shell::make_private_dir(other));
  const auto elsewhere = shell::instance_places("com.velmora.desktop", other, runtime);
  EXPECT_NE(elsewhere.socket, places().socket);
  EXPECT_TRUE(std::holds_alternative<shell::FirstInstance>(shell::claim_instance(elsewhere)));

  // Once the first has gone, the next start is first, whatever it left behind.
  first = shell::UnknownInstance{};
  ASSERT_TRUE(fs::exists(places().socket));
  auto next = shell::claim_instance(places());
  ASSERT_TRUE(std::holds_alternative<shell::FirstInstance>(next));
  EXPECT_TRUE(std::holds_alternative<shell::LaterInstance>(shell::claim_instance(places())));
  EXPECT_TRUE(shell::take_present_request(std::get<shell::FirstInstance>(next).listener.get()));
}

TEST_F(SingleInstance, TheSocketLivesInTheRuntimeFolderOnlyWhenItIsPrivate) {
  EXPECT_EQ(places().socket.parent_path(), runtime);
  ::chmod(runtime.c_str(), 0755);
  EXPECT_EQ(places().socket, data / "instance.sock");
  EXPECT_EQ(shell::instance_places("com.velmora.desktop", data, "").socket, data / "instance.sock");
  EXPECT_EQ(shell::instance_places("com.velmora.desktop", data, "relative/run").socket,
            data / "instance.sock");
  // A data folder deep enough that its socket path does not fit an address still works.
  fs::path deep = t.path;
  while (deep.native().size() < 120) deep /= "a-long-folder-name";
  ASSERT_TRUE(shell::make_private_dir(deep));
  const auto far = shell::instance_places("com.velmora.desktop", deep, "");
  auto first = shell::claim_instance(far);
  ASSERT_TRUE(std::holds_alternative<shell::FirstInstance>(first));
  ASSERT_GE(std::get<shell::FirstInstance>(first).listener.get(), 0);
  EXPECT_TRUE(std::holds_alternative<shell::LaterInstance>(shell::claim_instance(far)));
  EXPECT_TRUE(shell::take_present_request(std::get<shell::FirstInstance>(first).listener.get()));
}

// What another account can do, run in a child under that account: exits with a bit set for
// every attempt that succeeded.
int as_other_account(const shell::InstancePlaces& places) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(64);
    int got_in = 0;
    if (ask_through(places.socket) == 0) got_in |= 1;  // reach the socket and ask to come forward
    const auto claim = shell::claim_instance(places);
    if (std::holds_alternative<shell::FirstInstance>(claim)) got_in |= 2;  // take the first's place
    if (std::holds_alternative<shell::LaterInstance>(claim)) got_in |= 4;  // be told to stop
    ::_exit(got_in);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(SingleInstance, AnotherAccountCanNeitherSquatNorRaise) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to act as another account";
  const auto where = places();
  // Before the app ever ran, and while it runs.
  EXPECT_EQ(as_other_account(where), 0);
  auto first = shell::claim_instance(where);
  ASSERT_TRUE(std::holds_alternative<shell::FirstInstance>(first));
  EXPECT_EQ(as_other_account(where), 0);
  EXPECT_FALSE(shell::take_present_request(std::get<shell::FirstInstance>(first).listener.get()));
  // A listener reached anyway (say through a folder opened up by mistake) ignores others: the
  // request arrived whole and is still refused.
  ::chmod(t.path.c_str(), 0755);
  ::chmod(runtime.c_str(), 0777);
  ::chmod(where.socket.c_str(), 0777);
  EXPECT_EQ(as_other_account(where) & 1, 1);
  EXPECT_FALSE(shell::take_present_request(std::get<shell::FirstInstance>(first).listener.get()));
  // The same request from this account is taken, so the refusal above was the account's.
  EXPECT_EQ(ask_through(where.socket), 0);
  EXPECT_TRUE(shell::take_present_request(std::get<shell::FirstInstance>(first).listener.get()));
}

}  // namespace
