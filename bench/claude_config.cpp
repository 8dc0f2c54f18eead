// "Add to Claude Desktop" on a configuration file at the 16 MiB limit (other settings holding
// about 1.5 million keys), against the same file read and written with the JSON library's own
// lenient reading (no check for repeated keys or depth, numbers as machine values) as the
// reference; and the strict reading of the program's other JSON (the update feed, the
// session) of the same text against the library's plain reading. Rounds alternate, each
// figure is the median; prints the figures and asserts nothing.
//
//   build/bench/claude_config [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agents/claude_desktop.h"
#include "agents/json_document.h"
#include "shell/json.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kToken = "vlm_" + std::string(43, 'b');

// A configuration just under the size limit: mcpServers, and an object of other settings
// with keys "k0", "k1", ... holding small integers, decimals and long integers in turn.
std::string large_config() {
  std::string text = "{\"mcpServers\": {\"other\": {\"command\": \"x\"}}, \"settings\": {";
  const char* values[] = {"1", "2.50", "123456789012345678901234567890"};
  for (size_t i = 0;; ++i) {
    std::string member = (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + values[i % 3];
    if (text.size() + member.size() + 2 > agents::kMaxConfigBytes) break;
    text += member;
  }
  return text + "}}";
}

void spit(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

double seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char folder_template[] = "/tmp/velmora-claude-bench-XXXXXX";
  const fs::path folder = ::mkdtemp(folder_template);
  const fs::path file = folder / "Claude" / "claude_desktop_config.json";
  const fs::path reference_file = folder / "reference.json";
  fs::create_directories(file.parent_path());
  const std::string config = large_config();
  std::printf("config: %.1f MiB\n", static_cast<double>(config.size()) / (1 << 20));

  std::vector<double> install, reference, document, library, strict, plain;
  bool all_installed = true;
  for (int round = 0; round < rounds; ++round) {
    spit(file, config);
    install.push_back(
        seconds([&] { all_installed &= agents::install_claude_desktop(kToken, file).has_value(); }));
    spit(reference_file, config);
    reference.push_back(seconds([&] {
      std::ifstream in(reference_file, std::ios::binary);
      auto json = nlohmann::json::parse(in, nullptr, false);
      json["mcpServers"]["velmora"] = {{"command", "npx"}, {"env", {{"VELMORA_TOKEN", kToken}}}};
      std::ofstream out(folder / "reference.out", std::ios::binary | std::ios::trunc);
      out << json.dump(2) << '\n';
      out.flush();
    }));
    document.push_back(seconds([&] {
      const auto read = agents::read_json(config);
      all_installed &= read && agents::write_json(*read).size() > config.size();
    }));
    library.push_back(seconds([&] {
      const auto read = nlohmann::json::parse(config, nullptr, false);
      all_installed &= read.dump(2).size() > config.size();
    }));
    strict.push_back(
        seconds([&] { all_installed &= shell::parse_strict<nlohmann::json>(config).has_value(); }));
    plain.push_back(
        seconds([&] { all_installed &= !nlohmann::json::parse(config, nullptr, false).is_discarded(); }));
  }
  const double a = median(install), b = median(reference), c = median(strict), d = median(plain);
  const double e = median(document), f = median(library);
  std::printf("%d rounds, medians%s\n", rounds, all_installed ? "" : " (SOME CALLS FAILED)");
  std::printf("%-64s %8.3f s\n", "install_claude_desktop (read, strict read, backup, write, rename)", a);
  std::printf("%-64s %8.3f s  ratio %.2f\n", "reference: library read, entry set, written", b, a / b);
  std::printf("%-64s %8.3f s\n", "of it: agents::read_json, write_json (in memory)", e);
  std::printf("%-64s %8.3f s  ratio %.2f\n", "reference: library read, dump (in memory)", f, e / f);
  std::printf("%-64s %8.3f s\n", "shell::parse_strict (every JSON read from outside)", c);
  std::printf("%-64s %8.3f s  ratio %.2f\n", "reference: library read", d, c / d);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
