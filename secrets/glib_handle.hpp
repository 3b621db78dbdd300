#pragma once

// Ownership of GLib and libsecret objects: one handle type for all of them,
// each with the function that releases it, and a way to hand a handle to a
// function that fills a `T**` (a GError out-parameter).

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>

namespace orvane::secrets {

template <auto Release>
struct GlibRelease {
    template <typename T>
    void operator()(T* object) const noexcept {
        Release(object);
    }
};

template <typename T, auto Release>
using GlibHandle = std::unique_ptr<T, GlibRelease<Release>>;

inline void release_object_list(GList* list) noexcept {
    g_list_free_full(list, g_object_unref);
}

using ErrorHandle = GlibHandle<GError, g_error_free>;
template <typename T>
using ObjectHandle = GlibHandle<T, g_object_unref>;
using HashTableHandle = GlibHandle<GHashTable, g_hash_table_unref>;
using ValueHandle = GlibHandle<SecretValue, secret_value_unref>;
using VariantHandle = GlibHandle<GVariant, g_variant_unref>;
using StringHandle = GlibHandle<gchar, g_free>;
// A list that owns a reference to each of its objects.
using ObjectListHandle = GlibHandle<GList, release_object_list>;

// `call(..., out(handle))`: the call fills a T*, which `handle` owns once the
// call's full expression ends.
template <typename T, auto Release>
class OutParameter {
  public:
    explicit OutParameter(GlibHandle<T, Release>& handle) : handle_(handle) {}
    OutParameter(const OutParameter&) = delete;
    OutParameter& operator=(const OutParameter&) = delete;
    ~OutParameter() { handle_.reset(raw_); }
    operator T**() noexcept { return &raw_; }

  private:
    GlibHandle<T, Release>& handle_;
    T* raw_ = nullptr;
};

template <typename T, auto Release>
OutParameter<T, Release> out(GlibHandle<T, Release>& handle) {
    return OutParameter<T, Release>(handle);
}

}  // namespace orvane::secrets
