// The fatal-error path: `fatal`, `guard` (in the header) and uncaught exceptions all end here.
// It logs a "panic" line, writes a "panic" crash item with a symbolised backtrace and the log
// tail, removes the "running" marker and aborts. An exception is reported where it was thrown
// (see throw_hook.cpp), with the frames that led there. Fatal signals are left alone: they leave the
// marker behind, and the next start reports an unclean exit.
#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "build_config.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/internal.h"
#include "shell/app.h"
#include "shell/fd_io.h"
#include "shell/platform_words.h"

namespace diagnostics {

namespace {

std::atomic<bool> g_hook_installed{false};
std::atomic<backtrace_state*> g_backtrace{nullptr};
thread_local bool t_in_fatal = false;

void ignore_backtrace_error(void*, const char*, int) {}

backtrace_state* backtrace_state_once() {
  backtrace_state* state = g_backtrace.load();
  if (state) return state;
  state = backtrace_create_state(nullptr, 1, ignore_backtrace_error, nullptr);
  backtrace_state* expected = nullptr;
  // A losing state is kept alive: libbacktrace has no way to free one.
  if (!g_backtrace.compare_exchange_strong(expected, state)) return expected;
  return state;
}

std::string demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !out) return name;
  std::string text(out);
  std::free(out);
  return text;
}

struct Frames {
  std::string text;
  int index = 0;
  std::optional<std::string> own_place;  // the first frame in the program's own sources
};

// Sources under the system's folders (the standard library's headers, say) are not where the
// program went wrong.
bool own_source(std::string_view file) { return !file.starts_with("/usr/"); }

int add_frame(void* data, uintptr_t pc, const char* file, int line, const char* function) {
  auto& frames = *static_cast<Frames*>(data);
  if (pc == static_cast<uintptr_t>(-1)) return 0;  // the unwinder's end mark
  if (file && !frames.own_place && own_source(file))
    frames.own_place = std::string(file) + ":" + std::to_string(line);
  std::string name;
  if (function) {
    name = demangle(function);
  } else {
    Dl_info info{};
    if (pc && dladdr(reinterpret_cast<void*>(pc), &info) && info.dli_sname) {
      name = demangle(info.dli_sname);
    } else {
      char addr[32];
      std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(pc));
      name = std::string("?? ") + addr;
    }
  }
  char head[16];
  std::snprintf(head, sizeof head, "%4d: ", frames.index++);
  frames.text += head + name + "\n";
  if (file) frames.text += "        at " + std::string(file) + ":" + std::to_string(line) + "\n";
  return 0;
}

std::string thread_label() {
  std::string name = shell::thread_name();
  if (name != "<unnamed>" && !name.empty()) return name;
  return ::gettid() == ::getpid() ? "main" : "unnamed";
}

void say(std::string_view text) { (void)shell::write_all(STDERR_FILENO, text); }

// `backtrace`: the frames to show, or empty for the calling thread's own.
[[noreturn]] void fatal_at(std::string_view message, std::string_view location,
                           std::string_view backtrace = {}) noexcept {
  if (t_in_fatal || in_log_section()) {
    // A fatal error while writing the log (its lock is held) or inside this path: end now.
    say("fatal error inside the fatal-error path; aborting\n");
    std::abort();
  }
  t_in_fatal = true;
  std::string thread = "unnamed";
  try {
    thread = thread_label();
    Diag* d = current();
    if (d && g_hook_installed.load()) {
      const std::string frames = backtrace.empty() ? capture_backtrace(2) : std::string(backtrace);
      log_to(*d, "panic", std::string(message) + " at " + std::string(location) + " (thread " + thread + ")");
      write_item(*d, "panic", panic_item_text(*d, message, location, thread, frames));
      ::unlink((d->dir / "running").c_str());
    }
  } catch (...) {
    // Whatever failed, the process still ends below.
  }
  say("thread '");
  say(thread);
  say("' hit a fatal error at ");
  say(location);
  say(":\n");
  say(message);
  say("\n");
  std::abort();
}

std::string place_of(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

// The fatal error of an exception that reached a boundary: its text as the message (any other
// payload is "panic"), and the place and frames of its throw when they were noted; otherwise
// `fallback` and the frames of the boundary.
[[noreturn]] void fatal_exception(std::string_view fallback) noexcept {
  std::string message = "panic";
  std::string location(fallback);
  std::string frames;
  try {
    if (const std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (const char* text) {
        if (text) message = text;
      } catch (const std::string& text) {
        message = text;
      } catch (...) {
      }
      if (const auto site = thrown_at(current)) {
        SiteText text = describe_site(*site);
        frames = std::move(text.backtrace);
        if (text.place) location = std::move(*text.place);
      }
    }
  } catch (...) {
    // Whatever failed, the fatal error goes on with what it has.
  }
  fatal_at(message, location, frames);
}

[[noreturn]] void on_terminate() noexcept { fatal_exception("unknown location"); }

}  // namespace

std::string capture_backtrace(int skip) {
  backtrace_state* state = backtrace_state_once();
  if (!state) return "(no backtrace available)";
  Frames frames;
  backtrace_full(state, skip + 1, add_frame, ignore_backtrace_error, &frames);
  if (frames.text.empty()) return "(no backtrace available)";
  frames.text.pop_back();  // the last line feed
  return std::move(frames.text);
}

SiteText describe_site(const ThrowSite& site) {
  SiteText out;
  backtrace_state* state = backtrace_state_once();
  Frames frames;
  for (size_t i = 0; i < site.count; ++i) {
    // A return address points past its call: the call itself is the byte before.
    const uintptr_t pc = site.pcs[i] - 1;
    if (state) {
      backtrace_pcinfo(state, pc, add_frame, ignore_backtrace_error, &frames);
    } else {
      add_frame(&frames, pc, nullptr, 0, nullptr);
    }
  }
  if (!frames.text.empty()) frames.text.pop_back();  // the last line feed
  out.backtrace = frames.text.empty() ? "(no backtrace available)" : std::move(frames.text);
  out.place = std::move(frames.own_place);
  return out;
}

std::string panic_item_text(Diag& d, std::string_view message, std::string_view location,
                            std::string_view thread, std::string_view backtrace) {
  std::string text = std::string("Velmora ") + velmora::build::kVersion + " on " + shell::platform::kOs +
                     " " + shell::platform::kArch + "\n";
  text.append("Panic: ").append(message).push_back('\n');
  text.append("At: ").append(location).push_back('\n');
  text.append("Thread: ").append(thread).push_back('\n');
  text.append("Time: ").append(time_text(now_ms())).append("\n\nBacktrace:\n");
  text.append(backtrace).append("\n\nLast activity:\n");
  text.append(tail(d.dir / "app.log", kItemTailBytes));
  return text;
}

void install_panic_hook() {
  if (g_hook_installed.exchange(true)) return;
  backtrace_state_once();  // read the debug information lazily, but set up now
  std::set_terminate(on_terminate);
}

void fatal(std::string_view message, std::source_location where) noexcept {
  std::string location;
  try {
    location = place_of(where);
  } catch (...) {
  }
  fatal_at(message, location);
}

void fatal_from_exception(std::source_location where) noexcept {
  std::string location;
  try {
    location = place_of(where);
  } catch (...) {
  }
  fatal_exception(location);
}

}  // namespace diagnostics
