#pragma once

#include <memory>

namespace orvane {

// Frees an object of a C library (OpenSSL, libssh2, fts, GLib, ...) with the
// function that library gives for it. What that function returns, where it
// returns anything, is of no use on the way out.
template <auto free_function>
struct FreeWith {
    template <typename T>
    void operator()(T* object) const noexcept {
        static_cast<void>(free_function(object));
    }
};

// Owns one such object, freed when the owner ends: UniqueHandle<SSL, SSL_free>.
template <typename T, auto free_function>
using UniqueHandle = std::unique_ptr<T, FreeWith<free_function>>;

}  // namespace orvane
