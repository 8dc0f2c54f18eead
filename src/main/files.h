// Local files offered to the page and the local video library.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "shell/json.h"

struct PickedFile {
  std::string id;
  std::string name;
  uint64_t size = 0;
  std::string type;           // MIME type
  int64_t last_modified = 0;  // milliseconds since the epoch
  std::string path;
};

// Keys follow the page's file objects.
shell::Json to_json(const PickedFile& file);

struct LocalVideo {
  std::string path;
  uint64_t size = 0;
};

// Reads "local-videos.json" from `data_dir`; empty on any failure.
std::map<std::string, LocalVideo> read_library(const std::filesystem::path& data_dir);
