// Owning handles for GObject references and GLib memory. A handle releases what it holds
// exactly once, when it goes out of scope, so an early return cannot leak it and no path can
// release it twice.
//
// What to wrap follows the ownership each call documents: a result marked "transfer full" is
// ours and is adopted; a "transfer none" result is lent and is wrapped (with `GObjectPtr::ref`)
// only when it must outlive the call that lent it. Floating references (widgets, file filters
// and other initially unowned objects before a container sinks them) are never wrapped: the
// container takes them over. An argument marked "transfer full" takes our reference, so such a
// value is handed over unwrapped (or with `release()`).
#pragma once
#include <glib-object.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace shell::gtk {

// One strong reference to a GObject. Copies take references of their own (GObject reference
// counts are atomic, so a copy may move to another thread; the last release should still
// happen on the thread the object belongs to).
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;

  // Takes over the reference that a "transfer full" call returned.
  static GObjectPtr adopt(T* owned) {
    if (owned && g_object_is_floating(owned))
      throw std::logic_error("a floating reference belongs to the container that sinks it");
    return GObjectPtr(owned);
  }
  // Takes a reference of its own to an object that was only lent.
  static GObjectPtr ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference up, to a call that takes it over.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

 private:
  explicit GObjectPtr(T* owned) : object_(owned) {}
  T* object_ = nullptr;
};

// Sole owner of memory that one GLib function releases.
template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};
template <class T, auto Release>
using GUniquePtr = std::unique_ptr<T, Releaser<Release>>;

inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }

using GCharPtr = GUniquePtr<gchar, g_free>;
using GStrvPtr = GUniquePtr<gchar*, g_strfreev>;
using GStringListPtr = GUniquePtr<GSList, free_string_list>;  // a list of strings it owns
using GErrorPtr = GUniquePtr<GError, g_error_free>;
using GBytesPtr = GUniquePtr<GBytes, g_bytes_unref>;
using GVariantPtr = GUniquePtr<GVariant, g_variant_unref>;  // never a floating one
using GVariantIterPtr = GUniquePtr<GVariantIter, g_variant_iter_free>;
using GDirPtr = GUniquePtr<GDir, g_dir_close>;

// Fills a sole-owner handle through a C out-parameter, as in `g_call(..., out(error))`: the
// handle takes what the call stored when the statement ends.
template <class Handle>
class OutParam {
 public:
  explicit OutParam(Handle& owner) : owner_(owner) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() { owner_.reset(raw_); }
  operator typename Handle::pointer *() { return &raw_; }

 private:
  Handle& owner_;
  typename Handle::pointer raw_ = nullptr;
};

template <class Handle>
OutParam<Handle> out(Handle& owner) {
  return OutParam<Handle>(owner);
}

}  // namespace shell::gtk
