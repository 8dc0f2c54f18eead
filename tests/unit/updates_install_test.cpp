// Checking, downloading, verifying and installing updates against the stand-in's feed, into
// a program file in a temporary folder, with the restart step recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics_support.h"
#include "log_lines.h"
#include "standin.h"
#include "updates/updater.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::log_file;
using testing_support::slurp;
using testing_support::spit;
using testing_support::Standin;

// The head of a program this machine starts: this test's own file, up to its loader's name.
const std::string& program_head() {
  static const std::string head = slurp("/proc/self/exe").substr(0, 1024);
  return head;
}

// A program file of `n` bytes (at least the head's), different for each `seed`.
std::string program(size_t n, int seed) {
  std::string bytes = program_head().substr(0, n);
  const size_t from = bytes.size();
  bytes.resize(n);
  for (size_t i = from; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 253);
  return bytes;
}

// `bytes` with `value` written at `offset`.
template <class T>
std::string patched(std::string bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::log_file();
    s.reset();
    installed = t.path / "app" / "velmora-desktop";
    spit(installed, program(1000, 0));
    ::chmod(installed.c_str(), 0751);
    updater.endpoint = s.origin() + "/api/desktop/updates/{{target}}/{{arch}}/{{current_version}}";
    updater.pubkey = s.update_pubkey();
    updater.current_version = "0.1.12";
    updater.target = "linux";
    updater.arch = "x86_64";
    updater.service = s.service();
    updater.executable = installed;
    updater.restart = [this]() -> std::expected<void, std::string> {
      ++restarts;
      return restart_result;
    };
  }

  // Publishes `archive` as release 0.1.13 with the stand-in's options `more`.
  void publish(const std::string& archive, Json more = Json::object()) {
    spit(t.path / "published", archive);
    more["version"] = more.value("version", "0.1.13");
    more["file"] = (t.path / "published").string();
    s.control("POST", "/__standin/update", more);
  }
  std::expected<Json, std::string> check() { return updates::check_update(state, updater); }
  std::expected<Json, std::string> install() {
    progress.clear();
    return updates::install_update(state, updater, [this](double v) { progress.push_back(v); });
  }
  std::vector<std::string> files_beside() const { return testing_support::names_in(installed.parent_path()); }

  Standin& s = Standin::get();
  testing_support::TempDir t;
  fs::path installed;
  updates::Updates state;
  updates::Updater updater;
  std::vector<double> progress;
  std::atomic<int> restarts{0};
  std::expected<void, std::string> restart_result;
};

TEST_F(Updates, FoundReleaseIsInstalledThenRestartsAfterTwoQuitLines) {
  const std::string archive = program(300'000, 1);
  publish(archive, {{"notes", "Faster uploads."}});
  EXPECT_EQ(check().value(), (Json{{"version", "0.1.13"}, {"notes", "Faster uploads."}}));
  const auto feed = s.requests_to("/api/desktop/updates/");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0]["path"], "/api/desktop/updates/linux/x86_64/0.1.12");
  EXPECT_FALSE(feed[0]["headers"].contains("authorization"));

  testing_support::LogLines log;
  EXPECT_EQ(install().value(), Json(nullptr));
  EXPECT_EQ(slurp(installed), archive);
  struct stat st {};
  ::stat(installed.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // The previous program stays beside it until the new one has started and swept it away.
  const auto beside = files_beside();
  ASSERT_EQ(beside.size(), 2u);
  EXPECT_TRUE(updates::is_install_leftover(beside[0], "velmora-desktop")) << beside[0];
  EXPECT_EQ(slurp(installed.parent_path() / beside[0]), program(1000, 0));
  updates::remove_install_leftovers(installed);
  EXPECT_EQ(files_beside(), std::vector<std::string>{"velmora-desktop"});
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(state.pending.has_value());
  // The exit steps run once more when the loop ends, with a quit line of their own.
  diagnostics::clean_exit();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"[update] installed, restarting", "[app] quit", "[app] quit"}));
}

// The new program file cannot be started (the kernel refuses it, say): the program runs on,
// marked as running again, its own file is put back as it was, and the update is refused.
TEST_F(Updates, ARestartThatFailsPutsThePreviousProgramBackAndSaysSo) {
  diagnostics::running_again();  // whatever an earlier case of this process recorded
  const std::string archive = program(2000, 7);
  publish(archive);
  ASSERT_TRUE(check());
  restart_result = std::unexpected(std::string("Exec format error"));
  const auto running = log_file().parent_path() / "running";

  const std::string before = slurp(installed);
  testing_support::LogLines log;
  EXPECT_EQ(
      install(),
      std::unexpected(std::string("This update can't start on this computer, so it was not installed.")));
  EXPECT_EQ(slurp(installed), before);
  EXPECT_EQ(files_beside(), std::vector<std::string>{"velmora-desktop"});
  struct stat st {};
  ::stat(installed.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(progress.back(), 100.0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[update] installed, restarting", "[app] quit",
                             "[update] restart failed (Exec format error); the previous program is back"}));
  EXPECT_TRUE(fs::exists(running));
  // The program's own quit later is recorded as any other.
  diagnostics::clean_exit();
  EXPECT_EQ(log.lines().back(), "[app] quit");
  EXPECT_FALSE(fs::exists(running));
}

TEST_F(Updates, EachArchiveFormInstallsWithItsProgress) {
  const struct {
    const char* what;
    Json options;
    bool announced;
  } cases[] = {
      {"prehashed signature", Json::object(), true},
      {"legacy signature", {{"legacy", true}}, true},
      {"no announced length", {{"noLength", true}}, false},
  };
  for (const auto& c : cases) {
    const std::string archive = program(200'000 + progress.size(), 2);
    publish(archive, c.options);
    ASSERT_TRUE(check().has_value()) << c.what;
    ASSERT_TRUE(install().has_value()) << c.what;
    EXPECT_EQ(slurp(installed), archive) << c.what;
    // One value per received piece, then exactly 100 once installed.
    ASSERT_GE(progress.size(), 3u) << c.what;
    EXPECT_EQ(progress.back(), 100.0) << c.what;
    const std::vector<double> during(progress.begin(), progress.end() - 1);
    for (size_t i = 0; i < during.size(); ++i) {
      EXPECT_LE(during[i], 99.0) << c.what;
      if (!c.announced) {
        EXPECT_EQ(during[i], 0.0) << c.what;
      } else if (i > 0) {
        EXPECT_GE(during[i], during[i - 1]) << c.what;
      }
    }
    if (c.announced) {
      EXPECT_GT(during.front(), 0.0) << c.what;
      EXPECT_EQ(during.back(), 99.0) << c.what;  // all received is still shown as 99 until installed
    }
  }
  EXPECT_EQ(restarts, 3);
}

TEST_F(Updates, RefusedArchivesLeaveTheProgramAlone) {
  const std::string before = slurp(installed);
  const struct {
    const char* what;
    std::string archive;
    Json options;
    Json rule;  // a scripted answer for the download, when not null
    const char* error;
  } cases[] = {
      {"tampered after signing", program(150'000, 3), {{"tamper", true}}, nullptr, updates::kDownloadFailed},
      {"download refused",
       program(1'000, 3),
       Json::object(),
       {{"path", "/api/desktop/download"}, {"prefix", true}, {"status", 500}, {"body", "{}"}, {"times", 1}},
       updates::kDownloadFailed},
      {"download cut short",
       program(1'000, 3),
       Json::object(),
       {{"path", "/api/desktop/download"},
        {"prefix", true},
        {"action", "cut"},
        {"bodyBytes", 5000},
        {"times", 1}},
       updates::kDownloadFailed},
      {"signed, but not a program", std::string(5'000, 'x'), Json::object(), nullptr, updates::kCannotStart},
  };
  for (const auto& c : cases) {
    publish(c.archive, c.options);
    ASSERT_TRUE(check().has_value()) << c.what;
    if (!c.rule.is_null()) s.script(c.rule);
    EXPECT_EQ(install(), std::unexpected(std::string(c.error))) << c.what;
    EXPECT_EQ(slurp(installed), before) << c.what;
    EXPECT_EQ(files_beside(), std::vector<std::string>{"velmora-desktop"}) << c.what;
    // The release was taken: installing again needs a new check.
    EXPECT_EQ(install(), std::unexpected(std::string(updates::kCheckAgain))) << c.what;
  }
  EXPECT_EQ(restarts, 0);
}

// Signed archives this machine could not start are refused before the program file is touched
// and before any restart: the program that runs stays, byte for byte.
TEST_F(Updates, ArchivesThatCannotStartHereAreRefused) {
  using Ehdr = ElfW(Ehdr);
  const std::string good = program(4'000, 8);
  const auto header = [&] {
    Ehdr h{};
    std::memcpy(&h, good.data(), sizeof h);
    return h;
  }();
  std::string other_class = good;
  other_class[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
  std::string other_order = good;
  other_order[EI_DATA] = other_order[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
  // The loader's name, replaced by one that is nowhere on this machine.
  std::string no_loader = good;
  const auto loader = no_loader.find("/lib");
  ASSERT_NE(loader, std::string::npos);
  no_loader.replace(loader, 4, "/nix");
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"only the magic",
       "\x7f"
       "ELF" +
           std::string(4'000, 'x')},
      {"shorter than a header", good.substr(0, 40)},
      {"another class", other_class},
      {"another byte order", other_order},
      {"another processor", patched(good, offsetof(Ehdr, e_machine),
                                    static_cast<decltype(header.e_machine)>(header.e_machine + 1))},
      {"an object file", patched(good, offsetof(Ehdr, e_type), static_cast<decltype(header.e_type)>(ET_REL))},
      {"no entry point", patched(good, offsetof(Ehdr, e_entry), static_cast<decltype(header.e_entry)>(0))},
      {"program headers past the end",
       patched(good, offsetof(Ehdr, e_phoff), static_cast<decltype(header.e_phoff)>(good.size()))},
      {"a loader missing here", no_loader},
  };
  const std::string before = slurp(installed);
  for (const auto& c : cases) {
    publish(c.archive);
    ASSERT_TRUE(check().has_value()) << c.what;
    EXPECT_EQ(install(), std::unexpected(std::string(updates::kCannotStart))) << c.what;
    EXPECT_EQ(slurp(installed), before) << c.what;
    EXPECT_EQ(files_beside(), std::vector<std::string>{"velmora-desktop"}) << c.what;
  }
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(updates::starts_here(good)) << "the unchanged head starts";
}

TEST_F(Updates, SizeCapHoldsForAnnouncedAndReceivedLengths) {
  updater.max_archive = 100'000;
  const struct {
    size_t size;
    bool announced;
    bool installs;
  } cases[] = {
      {100'000, true, true},
      {100'000, false, true},
      {100'001, true, false},
      {100'001, false, false},
  };
  for (const auto& c : cases) {
    const std::string archive = program(c.size, 4);
    publish(archive, {{"noLength", !c.announced}});
    ASSERT_TRUE(check().has_value());
    const auto result = install();
    SCOPED_TRACE(std::to_string(c.size) + (c.announced ? " announced" : " not announced"));
    if (c.installs) {
      EXPECT_TRUE(result.has_value());
      EXPECT_EQ(slurp(installed), archive);
    } else {
      EXPECT_EQ(result, std::unexpected(std::string(updates::kTooLarge)));
      EXPECT_NE(slurp(installed), archive);
      // An announced length over the cap stops before any byte is taken in.
      if (c.announced) {
        EXPECT_TRUE(progress.empty());
      }
    }
  }
}

TEST_F(Updates, CheckOutcomesAndWhatStaysPending) {
  // Nothing published: null, and nothing to install.
  EXPECT_EQ(check().value(), Json(nullptr));
  EXPECT_EQ(install(), std::unexpected(std::string(updates::kCheckAgain)));

  publish(program(1'000, 5), {{"notes", nullptr}});
  EXPECT_EQ(check().value(), (Json{{"version", "0.1.13"}, {"notes", ""}}));

  // A download address elsewhere is refused, and the release found before stays.
  publish(program(1'000, 5),
          {{"version", "0.1.14"},
           {"url", "https://evil.velmora.localhost:" + std::to_string(s.port()) + "/api/desktop/download"}});
  EXPECT_EQ(check(), std::unexpected(std::string(updates::kNotVerified)));
  ASSERT_TRUE(state.pending.has_value());
  EXPECT_EQ(state.pending->version, "0.1.13");

  // A failing feed changes nothing either.
  s.script(
      {{"path", "/api/desktop/updates/"}, {"prefix", true}, {"status", 503}, {"body", "{}"}, {"times", 1}});
  EXPECT_EQ(check(), std::unexpected(std::string(updates::kCheckFailed)));
  EXPECT_EQ(state.pending->version, "0.1.13");
  s.script({{"path", "/api/desktop/updates/"},
            {"prefix", true},
            {"status", 200},
            {"body", "not json"},
            {"times", 1}});
  EXPECT_EQ(check(), std::unexpected(std::string(updates::kCheckFailed)));
  EXPECT_EQ(state.pending->version, "0.1.13");

  // The running version is no newer release: what was found before is dropped.
  publish(program(1'000, 5), {{"version", "0.1.12"}});
  EXPECT_EQ(check().value(), Json(nullptr));
  EXPECT_FALSE(state.pending.has_value());
  EXPECT_EQ(install(), std::unexpected(std::string(updates::kCheckAgain)));

  // Without a usable built-in key there is nothing to check against.
  publish(program(1'000, 5));
  updater.pubkey = "";
  EXPECT_EQ(check(), std::unexpected(std::string(updates::kCheckFailed)));
  EXPECT_EQ(restarts, 0);
}

TEST_F(Updates, InstallTargetsThatCannotBeReplaced) {
  const std::string archive = program(2'000, 6);
  const struct {
    const char* what;
    fs::path target;
  } cases[] = {
      {"no such folder", t.path / "gone" / "velmora-desktop"},
      {"not a file", t.path / "app"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(updates::replace_executable(c.target, archive).has_value()) << c.what;
    EXPECT_TRUE(fs::exists(t.path / "app" / "velmora-desktop")) << c.what;
  }
  EXPECT_EQ(files_beside(), std::vector<std::string>{"velmora-desktop"});
}

// What installs ended part-way left beside the program goes at the next start: only names of
// the installer's own form, only regular files nobody holds, only in the program's folder.
TEST(InstallLeftovers, OnlyTheInstallersOwnUnheldFilesGo) {
  testing_support::TempDir t;
  const fs::path folder = t.path / "app";
  const fs::path program_file = folder / "velmora-desktop";
  spit(program_file, program(100, 0));
  const std::vector<std::pair<std::string, std::string>> gone = {
      {".velmora-desktop.update-AbC123", ""},  // killed before a byte was written
      {".velmora-desktop.update-xYz789", program(100'000, 1)},
      {".velmora-desktop.update-000000", "x"},
  };
  for (const auto& [name, bytes] : gone) {
    spit(folder / name, bytes);
    ::chmod((folder / name).c_str(), 0755);
  }
  std::vector<std::string> stays = {".velmora-desktop.update-AbC12",   ".velmora-desktop.update-AbC1234",
                                    ".velmora-desktop.update-AbC_23",  ".velmora-desktop.update-AbC-23",
                                    ".other-app.update-AbC123",        "velmora-desktop.update-AbC123",
                                    ".velmora-desktop.update-AbC123x", "velmora-desktop"};
  for (const auto& name : stays)
    if (name != "velmora-desktop") spit(folder / name, "x");
  // A link of that form, a folder of that form and a file an install is writing stay too.
  spit(t.path / "elsewhere", "not ours");
  fs::create_symlink(t.path / "elsewhere", folder / ".velmora-desktop.update-Link01");
  fs::create_directory(folder / ".velmora-desktop.update-Dir001");
  spit(folder / ".velmora-desktop.update-Held01", "being written");
  const int held = ::open((folder / ".velmora-desktop.update-Held01").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  stays.insert(stays.end(), {".velmora-desktop.update-Dir001", ".velmora-desktop.update-Held01",
                             ".velmora-desktop.update-Link01"});
  // The same names in another folder are not looked at.
  spit(t.path / ".velmora-desktop.update-AbC123", "x");

  updates::remove_install_leftovers(program_file);

  std::sort(stays.begin(), stays.end());
  EXPECT_EQ(testing_support::names_in(folder), stays);
  EXPECT_EQ(slurp(t.path / "elsewhere"), "not ours");
  EXPECT_TRUE(fs::exists(t.path / ".velmora-desktop.update-AbC123"));
  ::close(held);
  // Once its writer has gone, the held one is litter as well.
  updates::remove_install_leftovers(program_file);
  EXPECT_FALSE(fs::exists(folder / ".velmora-desktop.update-Held01"));
  updates::remove_install_leftovers("");
}

}  // namespace
