/*
 * Converts a picked file into the page's JSON object, and gives an empty library for every data
 * folder.
 */
#include "main/files.h"

shell::Json to_json(const PickedFile& file) {
  return shell::Json{{"id", file.id},     {"name", file.name},
                     {"size", file.size}, {"type", file.type},
                     {"lastModified", file.last_modified}, {"path", file.path}};
}

// Placeholder until the local library lands.
std::map<std::string, LocalVideo> read_library(const std::filesystem::path&) { return {}; }
