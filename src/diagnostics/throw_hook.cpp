// Where exceptions were thrown. Every C++ throw in the process passes through `__cxa_throw`;
// this definition takes the call first, notes the throwing thread's stack (return addresses
// only, which is cheap) under the exception object's address, and hands over to the C++
// runtime's own. A fatal error that ends at a callback boundary, long after the stack has
// unwound, can then still name the throwing place and show the frames that led to it.
#include <dlfcn.h>
#include <unwind.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "diagnostics/internal.h"
#include "shell/app.h"

namespace diagnostics {

namespace {

struct Record {
  const void* object = nullptr;
  ThrowSite site;
};

// The most recent throws of the whole process, newest last; an exception handed to another
// thread (a future, an exception pointer) is still found there.
constexpr size_t kRemembered = 32;
std::mutex g_mutex;
std::array<Record, kRemembered> g_records;
size_t g_next = 0;

// Every frame of the throwing thread, with the start of the function each is in.
struct Capture {
  std::array<uintptr_t, 80> pcs{};
  std::array<uintptr_t, 80> functions{};
  size_t count = 0;
};

_Unwind_Reason_Code add_return_address(_Unwind_Context* context, void* data) {
  auto& capture = *static_cast<Capture*>(data);
  const uintptr_t pc = _Unwind_GetIP(context);
  if (pc == 0) return _URC_END_OF_STACK;
  capture.pcs[capture.count] = pc;
  capture.functions[capture.count] = _Unwind_GetRegionStart(context);
  ++capture.count;
  return capture.count == capture.pcs.size() ? _URC_END_OF_STACK : _URC_NO_REASON;
}

void remember(const void* object, uintptr_t hook) noexcept {
  Capture capture;
  _Unwind_Backtrace(add_return_address, &capture);
  // The frames that matter begin with the throwing function, the caller of the hook.
  size_t first = 0;
  for (size_t i = 0; i < capture.count; ++i)
    if (capture.functions[i] == hook) first = i + 1;
  Record record;
  record.object = object;
  for (size_t i = first; i < capture.count && record.site.count < record.site.pcs.size(); ++i)
    record.site.pcs[record.site.count++] = capture.pcs[i];
  try {
    record.site.thread = shell::thread_name();
  } catch (...) {
  }
  std::lock_guard lock(g_mutex);
  g_records[g_next % kRemembered] = std::move(record);
  ++g_next;
}

using ThrowFunction = void (*)(void*, void*, void (*)(void*));

ThrowFunction runtime_throw() {
  static const auto real = reinterpret_cast<ThrowFunction>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

}  // namespace

std::optional<ThrowSite> thrown_at(const std::exception_ptr& exception) {
  // The C++ runtime's exception pointer is the thrown object's address.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&exception), sizeof object);
  if (!object) return std::nullopt;
  std::lock_guard lock(g_mutex);
  for (size_t back = 1; back <= std::min(g_next, kRemembered); ++back) {
    const Record& record = g_records[(g_next - back) % kRemembered];
    if (record.object == object) return record.site;
  }
  return std::nullopt;
}

}  // namespace diagnostics

extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  diagnostics::remember(object, reinterpret_cast<uintptr_t>(&__cxa_throw));
  const auto real = diagnostics::runtime_throw();
  if (!real || real == &__cxa_throw) std::abort();
  real(object, type, destroy);
  std::abort();  // the runtime's throw never returns
}
