#pragma once
// RAII holders for GLib objects and allocations: every GLib value the shell
// owns is held by one of these, freed by the function GLib names for it.
#include <glib-object.h>

#include <memory>
#include <string>

namespace veltrana::shell::linux_backend {

// A holder for a GLib-style value freed by `Free` (g_object_unref,
// g_variant_unref, g_free, ...).
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <class T, auto Free>
using Holder = std::unique_ptr<T, FreeWith<Free>>;

template <class T>
using GObjectPtr = Holder<T, g_object_unref>;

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

using VariantPtr = Holder<GVariant, g_variant_unref>;
using BytesPtr = Holder<GBytes, g_bytes_unref>;
using KeyFilePtr = Holder<GKeyFile, g_key_file_unref>;
using GCharPtr = Holder<gchar, g_free>;
using StrvPtr = Holder<gchar*, g_strfreev>;  // a NULL-terminated array of strings
using GErrorPtr = Holder<GError, g_error_free>;

// Lists that own their elements: GObject references, or strings.
inline void free_object_list(GList* list) { g_list_free_full(list, g_object_unref); }
using ObjectListPtr = Holder<GList, free_object_list>;
inline void free_string_list(GList* list) { g_list_free_full(list, g_free); }
using StringListPtr = Holder<GList, free_string_list>;

// A GError out-parameter that frees what it receives:
//   ErrorSlot error;
//   if (!g_file_get_contents(path, &text, nullptr, error.out())) use(error.message());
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
