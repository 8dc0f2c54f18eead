// Checking, downloading, verifying and installing updates against the stand-in's feed, into
// a program file in a temporary folder, with the restart step recorded.
// Long on purpose: one stand-in fixture serves every case, and the tables of the programs an
// install takes and refuses read best beside the install they guard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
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

// The small programs the tests publish, built beside them (tests/CMakeLists.txt): "dynamic",
// "static" or "static-pie".
fs::path fixture(const std::string& kind) {
  return fs::path(VELMORA_UPDATE_FIXTURES) / ("update-fixture-" + kind);
}

const std::string& small_program() {
  static const std::string bytes = slurp(fixture("dynamic"));
  return bytes;
}

// A program this machine starts, of `n` bytes (or a little more than the small program, when
// that is longer), different for each `seed`: bytes after an ELF file change nothing that runs.
std::string program(size_t n, int seed) {
  std::string bytes = small_program();
  const size_t from = bytes.size();
  bytes.resize(std::max(n, from + 64));
  for (size_t i = from; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) % 253);
  return bytes;
}

// `bytes` with the first `from` replaced by `to` (of the same length).
std::string replaced(std::string bytes, std::string_view from, std::string_view to) {
  const auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(from.size(), to.size());
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// `bytes` with `value` written at `offset`.
template <class T>
std::string patched(std::string bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

// `program` with each of its program headers of type `type` changed by `change`.
template <class Change>
std::string with_headers(std::string program, decltype(ElfW(Phdr)::p_type) type, Change change) {
  ElfW(Ehdr) header{};
  std::memcpy(&header, program.data(), sizeof header);
  for (size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    const size_t at = header.e_phoff + i * sizeof segment;
    std::memcpy(&segment, program.data() + at, sizeof segment);
    if (segment.p_type != type) continue;
    change(segment);
    std::memcpy(program.data() + at, &segment, sizeof segment);
  }
  return program;
}
std::string without_code(const std::string& program) {
  return with_headers(program, PT_LOAD,
                      [](ElfW(Phdr) & s) { s.p_flags &= ~static_cast<decltype(s.p_flags)>(PF_X); });
}
std::string without_loader(const std::string& program) {
  return with_headers(program, PT_INTERP, [](ElfW(Phdr) & s) { s.p_type = PT_NULL; });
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

// Signed programs this machine could not start are refused before the program file is touched
// and before any restart: the program that runs stays, byte for byte, and the log says why.
// The loader's own words where it has some: a header check passes the last cases.
TEST_F(Updates, ProgramsThatCannotStartHereAreRefused) {
  using Ehdr = ElfW(Ehdr);
  const std::string good = small_program();
  const auto header = [&] {
    Ehdr h{};
    std::memcpy(&h, good.data(), sizeof h);
    return h;
  }();
  std::string other_class = good;
  other_class[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
  std::string other_order = good;
  other_order[EI_DATA] = other_order[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  struct Case {
    std::string what;
    std::string archive;
    std::string reason;  // in the log line
  };
  std::vector<Case> cases = {
      {"only the magic",
       "\x7f"
       "ELF" +
           std::string(4'000, 'x'),
       "built for another kind of machine"},
      {"shorter than a header", good.substr(0, 40), "not an executable"},
      {"another class", other_class, "built for another kind of machine"},
      {"another byte order", other_order, "built for another kind of machine"},
      {"another processor",
       patched(good, offsetof(Ehdr, e_machine),
               static_cast<decltype(header.e_machine)>(header.e_machine + 1)),
       "built for another processor"},
      {"an object file", patched(good, offsetof(Ehdr, e_type), static_cast<decltype(header.e_type)>(ET_REL)),
       "not a program"},
      {"program headers past the end",
       patched(good, offsetof(Ehdr, e_phoff), static_cast<decltype(header.e_phoff)>(good.size())),
       "not a program"},
      {"its first 1,024 bytes", good.substr(0, 1024), "past the end of the file"},
      {"no entry point", patched(good, offsetof(Ehdr, e_entry), static_cast<decltype(header.e_entry)>(0)),
       "entry point lies outside its code"},
      {"an entry point outside every segment",
       patched(good, offsetof(Ehdr, e_entry), static_cast<decltype(header.e_entry)>(0x7ead0000)),
       "entry point lies outside its code"},
      {"no code", without_code(good), "no code"},
      {"a library that names no loader (a position-independent program without its loader)",
       without_loader(good), "needs libraries but names no loader"},
      {"a loader missing here", replaced(good, loader, "/nix64/ld-linux-x86-64.so.2"), "is missing here"},
      {"a loader that is no loader", replaced(good, loader, std::string("/bin/true") + std::string(18, '\0')),
       "/bin/true is not this machine's loader"},
      {"a library missing here", replaced(good, "libc.so.6", "libq.so.6"),
       "libq.so.6: cannot open shared object file"},
      {"a newer C library", replaced(good, "GLIBC_2.34", "GLIBC_2.99"), "version `GLIBC_2.99' not found"},
  };
  if (fs::exists(VELMORA_APP_FILE))
    cases.push_back({"the app cut to its first MiB", slurp(VELMORA_APP_FILE).substr(0, 1 << 20),
                     "past the end of the file"});
  else
    std::printf("(the app is not built here: its cut-short case is left out)\n");
  const std::string before = slurp(installed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.archive);
    ASSERT_TRUE(check().has_value());
    testing_support::LogLines log;
    EXPECT_EQ(install(), std::unexpected(std::string(updates::kCannotStart)));
    EXPECT_EQ(slurp(installed), before);
    EXPECT_EQ(files_beside(), std::vector<std::string>{"velmora-desktop"});
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[update] not installed: 0.1.13 can't start here (")) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    // The loader was asked about a file beside the program, which it does not name.
    EXPECT_EQ(lines[0].find(".update-"), std::string::npos) << lines[0];
  }
  EXPECT_EQ(restarts, 0);
}

// Programs that run here are installed, whether they name a loader or are linked statically
// (with or without a position-independent start), and so is the app itself.
TEST_F(Updates, ProgramsThatStartHereAreAccepted) {
  for (const std::string kind : {"dynamic", "static", "static-pie"}) {
    SCOPED_TRACE(kind);
    const std::string archive = slurp(fixture(kind)) + std::string(64, static_cast<char>(restarts.load()));
    publish(archive);
    ASSERT_TRUE(check().has_value());
    EXPECT_EQ(install().value(), Json(nullptr));
    EXPECT_EQ(slurp(installed), archive);
    updates::remove_install_leftovers(installed);
  }
  EXPECT_EQ(restarts, 3);
  if (fs::exists(VELMORA_APP_FILE))
    EXPECT_EQ(updates::starts_here(fs::path(VELMORA_APP_FILE)), (std::expected<void, std::string>{}));
  else
    std::printf("(the app is not built here: its case is left out)\n");
}

// The restart fails and the previous program cannot be put back either (something removed it):
// no word of success, and the answer says where the previous program is.
TEST_F(Updates, ARestartThatFailsAndCannotPutBackSaysWhereThePreviousProgramIs) {
  diagnostics::running_again();
  const std::string archive = program(30'000, 9);
  publish(archive);
  ASSERT_TRUE(check());
  std::string kept;
  updater.restart = [&]() -> std::expected<void, std::string> {
    for (const auto& name : files_beside())
      if (updates::is_install_leftover(name, "velmora-desktop"))
        kept = (installed.parent_path() / name).string();
    fs::rename(kept, t.path / "moved");
    return std::unexpected(std::string("Exec format error"));
  };
  testing_support::LogLines log;
  const auto result = install();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), updates::not_put_back(kept, installed));
  EXPECT_NE(result.error().find(kept), std::string::npos);
  EXPECT_EQ(result.error().find("is installed"), std::string::npos);
  EXPECT_NE(log.lines().back().find("could not be put back"), std::string::npos) << log.lines().back();
  diagnostics::clean_exit();
}

// Where the file system has no hard links, the running program is kept as a copy: the same
// bytes and mode, and it can be put back.
TEST_F(Updates, WithoutHardLinksThePreviousProgramIsKeptAsACopy) {
  const std::string before = slurp(installed);
  const std::string archive = program(30'000, 10);
  const auto previous = updates::replace_executable(installed, archive, updates::KeepPrevious::kCopy);
  ASSERT_TRUE(previous.has_value()) << previous.error().detail;
  EXPECT_EQ(slurp(installed), archive);
  EXPECT_EQ(slurp(*previous), before);
  struct stat kept {};
  struct stat now {};
  ASSERT_EQ(::stat(previous->c_str(), &kept), 0);
  ASSERT_EQ(::stat(installed.c_str(), &now), 0);
  EXPECT_EQ(kept.st_mode & 07777, 0751u);
  EXPECT_EQ(kept.st_nlink, 1u);
  ASSERT_TRUE(updates::put_back(installed, *previous));
  EXPECT_EQ(slurp(installed), before);
  EXPECT_EQ(files_beside(), std::vector<std::string>{"velmora-desktop"});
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

// The final rename fails (something took the program file's place): neither the new file nor
// the kept previous program is left beside it.
TEST_F(Updates, AFinalRenameThatFailsLeavesNothingBeside) {
  const auto result =
      updates::replace_executable(installed, program(30'000, 11), updates::KeepPrevious::kLinkOrCopy, [&] {
        fs::remove(installed);
        fs::create_directory(installed);
      });
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().cannot_start);
  EXPECT_EQ(files_beside(), std::vector<std::string>{"velmora-desktop"});
  EXPECT_TRUE(fs::is_directory(installed));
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
