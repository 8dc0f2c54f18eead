// The process's diagnostics log for tests that check the lines other modules write.
// Diagnostics start once per process, so the log lives in one folder for the whole test
// process; a test notes where the log ended before it acts and reads the lines written after.
#pragma once
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "diagnostics_support.h"

namespace testing_support {

class ProcessLog {
 public:
  // Starts diagnostics for this process on first use.
  static ProcessLog& get() {
    static ProcessLog instance;
    return instance;
  }

  std::filesystem::path file() const { return data_ / "diagnostics" / "app.log"; }

  // The log's current end.
  uint64_t mark() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file(), ec);
    return ec ? 0 : size;
  }

  // (tag, message) of every line after `from`, in file order.
  std::vector<std::pair<std::string, std::string>> since(uint64_t from) const {
    const std::string text = slurp(file());
    std::vector<std::pair<std::string, std::string>> out;
    if (from > text.size()) return out;
    for (const auto& line : lines_of(text.substr(from))) {
      // "<date> <time>Z [tag] message"
      const auto open = line.find(" [");
      const auto close = line.find("] ", open == std::string::npos ? 0 : open);
      if (open == std::string::npos || close == std::string::npos) continue;
      out.emplace_back(line.substr(open + 2, close - open - 2), line.substr(close + 2));
    }
    return out;
  }

  // The messages under `tag` after `from`.
  std::vector<std::string> messages(uint64_t from, const std::string& tag) const {
    std::vector<std::string> out;
    for (auto& [t, m] : since(from))
      if (t == tag) out.push_back(std::move(m));
    return out;
  }

  ~ProcessLog() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  ProcessLog() {
    char tmpl[] = "/tmp/velmora-log-XXXXXX";
    root_ = mkdtemp(tmpl);
    data_ = root_ / "data";
    diagnostics::init(data_);
  }

  std::filesystem::path root_;
  std::filesystem::path data_;
};

}  // namespace testing_support
