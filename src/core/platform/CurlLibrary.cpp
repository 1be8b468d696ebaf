// libcurl loaded when the station first uses it, not when the program starts. Linked
// normally, libcurl brings some thirty libraries (TLS, Kerberos, LDAP, SSH, IDN) that the
// loader maps and relocates before the first window can show, about a fifth of a start's CPU
// and five of its megabytes, and a station whose cameras are all on the LAN never needs them.
// So the station is not linked against libcurl: the libcurl functions it calls are defined
// here, and the first call opens libcurl.so.4 and forwards every call to it, as Qt itself
// loads its TLS library. Where libcurl cannot be opened, each call fails as libcurl fails on a
// handle it cannot use (no handle, CURLE_FAILED_INIT), with one warning saying why.

#include "core/platform/LibrarySymbols.h"
#include "core/platform/Logging.h"

#include <cstdarg>
#include <curl/curl.h>
#include <dlfcn.h>

namespace {

struct Functions
{
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    bool loaded = false;
};

using LibrarySymbols::resolve;

Functions open()
{
    Functions f;
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qCWarning(lcPlatform) << "libcurl cannot be loaded, no Internet transfer works:"
                              << dlerror();
        return f;
    }
    f.loaded = resolve(library, "curl_global_init", &f.global_init) &&
               resolve(library, "curl_easy_init", &f.easy_init) &&
               resolve(library, "curl_easy_setopt", &f.easy_setopt) &&
               resolve(library, "curl_easy_getinfo", &f.easy_getinfo) &&
               resolve(library, "curl_easy_perform", &f.easy_perform) &&
               resolve(library, "curl_easy_reset", &f.easy_reset) &&
               resolve(library, "curl_easy_cleanup", &f.easy_cleanup) &&
               resolve(library, "curl_easy_strerror", &f.easy_strerror) &&
               resolve(library, "curl_slist_append", &f.slist_append) &&
               resolve(library, "curl_slist_free_all", &f.slist_free_all) &&
               resolve(library, "curl_multi_init", &f.multi_init) &&
               resolve(library, "curl_multi_add_handle", &f.multi_add_handle) &&
               resolve(library, "curl_multi_remove_handle", &f.multi_remove_handle) &&
               resolve(library, "curl_multi_perform", &f.multi_perform) &&
               resolve(library, "curl_multi_poll", &f.multi_poll) &&
               resolve(library, "curl_multi_info_read", &f.multi_info_read) &&
               resolve(library, "curl_multi_cleanup", &f.multi_cleanup);
    if (!f.loaded)
        qCWarning(lcPlatform) << "libcurl.so.4 lacks a function the station needs:" << dlerror();
    return f;
}

// Opened once, by whichever thread calls first.
const Functions& curl()
{
    static const Functions functions = open();
    return functions;
}

} // namespace

CURLcode curl_global_init(long flags)
{
    return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    return curl().loaded ? curl().easy_init() : nullptr;
}

// libcurl's own prototypes end their named parameters with an enumeration, which clang flags
// for va_start; the enumerations are int-sized, read the same way libcurl itself reads them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The one argument after the option is read as libcurl reads it, by the option's type.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    if (!curl().loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode code = CURLE_BAD_FUNCTION_ARGUMENT;
    switch (int(option) / 10000 * 10000) {
    case CURLOPTTYPE_LONG:
        code = curl().easy_setopt(handle, option, va_arg(arguments, long));
        break;
    case CURLOPTTYPE_OBJECTPOINT:
    case CURLOPTTYPE_BLOB:
        code = curl().easy_setopt(handle, option, va_arg(arguments, void*));
        break;
    case CURLOPTTYPE_FUNCTIONPOINT:
        code = curl().easy_setopt(handle, option, va_arg(arguments, void (*)()));
        break;
    case CURLOPTTYPE_OFF_T:
        code = curl().easy_setopt(handle, option, va_arg(arguments, curl_off_t));
        break;
    default:
        break;
    }
    va_end(arguments);
    return code;
}

// Every piece of information is returned through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...)
{
    if (!curl().loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    void* out = va_arg(arguments, void*);
    va_end(arguments);
    return curl().easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle)
{
    return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* handle)
{
    if (curl().loaded)
        curl().easy_reset(handle);
}

void curl_easy_cleanup(CURL* handle)
{
    if (curl().loaded)
        curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code)
{
    return curl().loaded ? curl().easy_strerror(code) : "libcurl cannot be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (curl().loaded)
        curl().slist_free_all(list);
}

CURLM* curl_multi_init()
{
    return curl().loaded ? curl().multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle)
{
    return curl().loaded ? curl().multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle)
{
    return curl().loaded ? curl().multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    return curl().loaded ? curl().multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int extraCount, int timeoutMs,
                          int* ready)
{
    return curl().loaded ? curl().multi_poll(multi, extra, extraCount, timeoutMs, ready)
                         : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left)
{
    return curl().loaded ? curl().multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    return curl().loaded ? curl().multi_cleanup(multi) : CURLM_BAD_HANDLE;
}
