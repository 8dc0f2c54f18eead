// The diagnostics log, crash items, the fatal-error path and crash reports.
//
// Nothing here ever fails towards its caller: every file error is swallowed, and before
// `init` has run every operation does nothing.
#pragma once
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <source_location>
#include <string_view>

namespace diagnostics {

// Brings diagnostics up for the application-data folder `data_dir`: the "diagnostics"
// folder with its "crashes" folder, "app.log", the unclean-exit check and the new "running"
// marker, the start line, and the fatal-error hook. Only the first call of a process counts.
void init(const std::filesystem::path& data_dir);

// Appends one dated line "<time> [tag] message"; the message is cut to 600 printable
// characters and the home folder written as "~". Callable from any thread.
void log(std::string_view tag, std::string_view message);

// The shell's watchdog ended the window's web content after `silent` without an answer: logs
// why, and the page's next unasked load names that cause in its crash item.
void web_content_ended(std::chrono::milliseconds silent);

// Logs "quit" under "app" and removes the "running" marker. Called on a normal quit and
// before an update restart, whose exit steps then call it again: each call logs its line.
void clean_exit();

// The program runs on after `clean_exit` (an update's restart failed): the "running" marker
// is written again, and the next `clean_exit` removes it once more.
void running_again();

// Makes fatal errors (`fatal`, `guard`, an exception reaching std::terminate) write a
// "panic" crash item. Run by `init`; later calls change nothing.
void install_panic_hook();

// The fatal-error path: logs a "panic" line, writes a "panic" crash item with the backtrace
// and the log tail, removes the "running" marker, and aborts the process. Never unwinds.
// Before `install_panic_hook` it only prints the message on standard error and aborts.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

// The fatal error of the exception being handled: its text as the message ("panic" for a
// payload that is no text), located where it was thrown, with the frames of the throw; at
// `where` with the calling thread's frames when the throw is not known.
[[noreturn]] void fatal_from_exception(std::source_location where) noexcept;

// Runs `fn`; an exception escaping it becomes a fatal error located where it was thrown.
// Wrap every callback that C code calls (GTK signals, WebKit callbacks, thread bodies).
template <class F>
decltype(auto) guard(F&& fn, std::source_location where = std::source_location::current()) noexcept {
  try {
    return std::invoke(std::forward<F>(fn));
  } catch (...) {
    fatal_from_exception(where);
  }
}

}  // namespace diagnostics
