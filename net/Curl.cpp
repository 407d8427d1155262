/*
 * Opens libcurl when the first wrapper call needs it and hands out a table of its functions.
 * Loaded runs Open, which loads the library, fills the table through Resolve and then makes the
 * global set-up. A failure at any of these steps leaves as std::runtime_error, so a caller sees a
 * complete, initialised table or none.
 */
#include "net/Curl.h"

#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace tamrisk::net::curl {

namespace {

// The soname of the libcurl built against OpenSSL, which the headers come from.
constexpr const char* LibraryName = "libcurl.so.4";

std::string LoaderError() {
    // dlerror clears its message as it returns it, so it is called once and the pointer kept; it
    // gives null when no error is pending.
    const char* Text = ::dlerror();
    return Text != nullptr ? Text : std::string(LibraryName) + ": cannot be loaded";
}

template <class Function> void Resolve(void* Handle, Function*& Into, const char* Name) {
    void* Found = ::dlsym(Handle, Name);
    // Throwing here means a libcurl without one of the functions is refused at loading, not at the
    // first call through a null pointer.
    if (Found == nullptr)
        throw std::runtime_error(LoaderError());
    Into = reinterpret_cast<Function*>(Found);
}

Library Open() {
    // Never closed: the handles libcurl gave out live until the process ends.
    void* Handle = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (Handle == nullptr)
        throw std::runtime_error(LoaderError());
    Library L{};
    Resolve(Handle, L.global_init, "curl_global_init");
    Resolve(Handle, L.easy_init, "curl_easy_init");
    Resolve(Handle, L.easy_cleanup, "curl_easy_cleanup");
    Resolve(Handle, L.easy_setopt, "curl_easy_setopt");
    Resolve(Handle, L.easy_getinfo, "curl_easy_getinfo");
    Resolve(Handle, L.easy_header, "curl_easy_header");
    Resolve(Handle, L.getdate, "curl_getdate");
    Resolve(Handle, L.slist_append, "curl_slist_append");
    Resolve(Handle, L.slist_free_all, "curl_slist_free_all");
    Resolve(Handle, L.multi_init, "curl_multi_init");
    Resolve(Handle, L.multi_cleanup, "curl_multi_cleanup");
    Resolve(Handle, L.multi_add_handle, "curl_multi_add_handle");
    Resolve(Handle, L.multi_remove_handle, "curl_multi_remove_handle");
    Resolve(Handle, L.multi_perform, "curl_multi_perform");
    Resolve(Handle, L.multi_poll, "curl_multi_poll");
    Resolve(Handle, L.multi_wakeup, "curl_multi_wakeup");
    Resolve(Handle, L.multi_info_read, "curl_multi_info_read");
    Resolve(Handle, L.url, "curl_url");
    Resolve(Handle, L.url_cleanup, "curl_url_cleanup");
    Resolve(Handle, L.url_set, "curl_url_set");
    Resolve(Handle, L.url_get, "curl_url_get");
    Resolve(Handle, L.free, "curl_free");
    // Before any other call, and once: libcurl's global set-up is not thread-safe everywhere.
    if (L.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw std::runtime_error("libcurl could not be initialised");
    return L;
}

} // namespace

// Threads that arrive together wait for one Open. If it throws, Once stays unset and the next call
// tries again.
const Library& Loaded() {
    static const Library Once = Open();
    return Once;
}

} // namespace tamrisk::net::curl
