// The diagnostics log of a test process: one folder for the whole process (diagnostics keep
// the first folder they are given), and the lines written since a point in a test.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"

namespace testing_support {

inline std::filesystem::path log_file() {
  struct Folder {
    Folder() {
      char tmpl[] = "/tmp/velmora-log-XXXXXX";
      path = mkdtemp(tmpl);
      diagnostics::init(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  };
  static const Folder folder;
  return folder.path / "diagnostics" / "app.log";
}

// Lines logged after construction, each as "[tag] message" (the time cut off).
class LogLines {
 public:
  LogLines() : start_(size()) {}
  std::vector<std::string> lines() const {
    std::ifstream in(log_file(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(" [");
      out.push_back(at == std::string::npos ? line : line.substr(at + 1));
    }
    return out;
  }

 private:
  static uint64_t size() {
    std::error_code ec;
    const auto n = std::filesystem::file_size(log_file(), ec);
    return ec ? 0 : n;
  }
  uint64_t start_;
};

}  // namespace testing_support
