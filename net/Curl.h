#pragma once

// libcurl, opened the first time a URL is handled. Linking it would make every run, also one that
// makes no request, load some thirty libraries at start-up. The calls below are libcurl's own,
// under its names without the "curl_" prefix.
#include <curl/curl.h>

#include <type_traits>

namespace tamrisk::net::curl {

// The entry points, resolved once, and libcurl's global set-up made. Raises std::runtime_error, in the loader's words (they name the
// library), when it cannot be opened or lacks one of them.
struct Library {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLHcode (*easy_header)(CURL*, const char*, size_t, unsigned int, int, curl_header**);
    time_t (*getdate)(const char*, const time_t*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    void (*free)(void*);
};

const Library& Loaded();

inline CURL* easy_init() {
    return Loaded().easy_init();
}
inline void easy_cleanup(CURL* Easy) {
    Loaded().easy_cleanup(Easy);
}
// An option's value goes through "...": only a long (curl_off_t is one too) or a pointer arrives
// as libcurl reads it, so an int is refused here rather than misread there.
template <class Value> CURLcode easy_setopt(CURL* Easy, CURLoption Option, Value Given) {
    static_assert(std::is_same_v<Value, long> || std::is_same_v<Value, curl_off_t> ||
                      std::is_pointer_v<Value>,
                  "a libcurl option takes a long, a curl_off_t or a pointer");
    return Loaded().easy_setopt(Easy, Option, Given);
}
template <class Value> CURLcode easy_getinfo(CURL* Easy, CURLINFO Info, Value* Out) {
    return Loaded().easy_getinfo(Easy, Info, Out);
}
inline CURLHcode easy_header(CURL* Easy, const char* Name, size_t Index, unsigned int Origin,
                             int Request, curl_header** Out) {
    return Loaded().easy_header(Easy, Name, Index, Origin, Request, Out);
}
inline time_t getdate(const char* Text, const time_t* Now) {
    return Loaded().getdate(Text, Now);
}
inline curl_slist* slist_append(curl_slist* List, const char* Item) {
    return Loaded().slist_append(List, Item);
}
inline void slist_free_all(curl_slist* List) {
    Loaded().slist_free_all(List);
}
inline CURLM* multi_init() {
    return Loaded().multi_init();
}
inline CURLMcode multi_cleanup(CURLM* Multi) {
    return Loaded().multi_cleanup(Multi);
}
inline CURLMcode multi_add_handle(CURLM* Multi, CURL* Easy) {
    return Loaded().multi_add_handle(Multi, Easy);
}
inline CURLMcode multi_remove_handle(CURLM* Multi, CURL* Easy) {
    return Loaded().multi_remove_handle(Multi, Easy);
}
inline CURLMcode multi_perform(CURLM* Multi, int* Running) {
    return Loaded().multi_perform(Multi, Running);
}
inline CURLMcode multi_poll(CURLM* Multi, curl_waitfd* Extra, unsigned int Count, int Millis,
                            int* Ready) {
    return Loaded().multi_poll(Multi, Extra, Count, Millis, Ready);
}
inline CURLMcode multi_wakeup(CURLM* Multi) {
    return Loaded().multi_wakeup(Multi);
}
inline CURLMsg* multi_info_read(CURLM* Multi, int* Left) {
    return Loaded().multi_info_read(Multi, Left);
}
inline CURLU* url() {
    return Loaded().url();
}
inline void url_cleanup(CURLU* Handle) {
    Loaded().url_cleanup(Handle);
}
inline CURLUcode url_set(CURLU* Handle, CURLUPart Part, const char* Text, unsigned int Flags) {
    return Loaded().url_set(Handle, Part, Text, Flags);
}
inline CURLUcode url_get(const CURLU* Handle, CURLUPart Part, char** Out, unsigned int Flags) {
    return Loaded().url_get(Handle, Part, Out, Flags);
}
inline void free(void* Text) {
    Loaded().free(Text);
}

} // namespace tamrisk::net::curl
