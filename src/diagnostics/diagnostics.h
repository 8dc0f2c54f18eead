// The diagnostics log, crash items and crash reports.
#pragma once
#include <filesystem>
#include <string_view>

namespace diagnostics {

// Brings diagnostics up for the application-data folder `data_dir`. Once per process.
void init(const std::filesystem::path& data_dir);
// Appends one dated line; callable from any thread; never fails to its caller.
void log(std::string_view tag, std::string_view message);
// Logs "quit" and removes the "running" marker.
void clean_exit();

}  // namespace diagnostics
