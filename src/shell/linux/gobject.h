#pragma once
// RAII holders for GLib objects and allocations.
#include <glib-object.h>

#include <memory>
#include <string>

namespace veltrana::shell::linux_backend {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of a new reference.
template <class T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}
// Adds a reference to a borrowed object.
template <class T>
GObjectPtr<T> retain(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

// A holder for a GLib-style value freed by `Free` (g_variant_unref,
// g_bytes_unref, ...), for the types that are not GObjects.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <class T, auto Free>
using Holder = std::unique_ptr<T, FreeWith<Free>>;

using VariantPtr = Holder<GVariant, g_variant_unref>;
using BytesPtr = Holder<GBytes, g_bytes_unref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Out-parameter holder: `call(..., err.out())`, then `if (err)` and
// `err.message()`; the error is freed with the holder.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ && raw_->message ? raw_->message : "error desconocido"; }
  const GError* get() const { return raw_; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace veltrana::shell::linux_backend
