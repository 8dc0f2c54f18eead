// Every callback that C code (GTK, WebKit, GIO) or a thread entry calls runs inside `guarded`:
// an exception escaping it ends in the program's fatal-error path (the terminate handler,
// which sees the exception) instead of unwinding through frames that cannot take it.
#pragma once
#include <exception>
#include <utility>

namespace shell {

template <class F>
decltype(auto) guarded(F&& fn) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    std::terminate();
  }
}

}  // namespace shell
