/*
 * Loads the runtime libmosquitto with dlopen and fills a MosquittoLibrary with the function
 * pointers the MQTT client calls. get opens it through a function-local static, so the first call
 * does the loading and every later call returns the same pointer. That pointer is null when the
 * library is missing, lacks a function, or fails to initialise, and each of these cases logs one
 * warning.
 */
#include "core/report/MosquittoLibrary.h"

#include "core/platform/LibrarySymbols.h"
#include "core/platform/Logging.h"

#include <dlfcn.h>

namespace {

// The runtime library of libmosquitto 1.x and 2.x alike.
constexpr const char* kFileName = "libmosquitto.so.1";

using LibrarySymbols::resolve;

bool resolveAll(void* library, MosquittoLibrary& m)
{
    decltype(&mosquitto_lib_init) libInit = nullptr;
    // The && chain stops at the first name not found, so a library missing any one function is
    // refused; mosquitto_lib_init runs only when every lookup succeeded, and its pointer is not
    // kept.
    return resolve(library, "mosquitto_lib_init", &libInit) &&
           resolve(library, "mosquitto_new", &m.create) &&
           resolve(library, "mosquitto_destroy", &m.destroy) &&
           resolve(library, "mosquitto_connect_callback_set", &m.connect_callback_set) &&
           resolve(library, "mosquitto_disconnect_callback_set", &m.disconnect_callback_set) &&
           resolve(library, "mosquitto_publish_callback_set", &m.publish_callback_set) &&
           resolve(library, "mosquitto_will_set", &m.will_set) &&
           resolve(library, "mosquitto_username_pw_set", &m.username_pw_set) &&
           resolve(library, "mosquitto_tls_set", &m.tls_set) &&
           resolve(library, "mosquitto_connect_async", &m.connect_async) &&
           resolve(library, "mosquitto_reconnect_async", &m.reconnect_async) &&
           resolve(library, "mosquitto_disconnect", &m.disconnect) &&
           resolve(library, "mosquitto_socket", &m.socket) &&
           resolve(library, "mosquitto_want_write", &m.want_write) &&
           resolve(library, "mosquitto_loop_read", &m.loop_read) &&
           resolve(library, "mosquitto_loop_write", &m.loop_write) &&
           resolve(library, "mosquitto_loop_misc", &m.loop_misc) &&
           resolve(library, "mosquitto_publish", &m.publish) &&
           resolve(library, "mosquitto_strerror", &m.strerror) &&
           resolve(library, "mosquitto_connack_string", &m.connack_string) &&
           libInit() == MOSQ_ERR_SUCCESS;
}

const MosquittoLibrary* open()
{
    // Filled by resolveAll; on a failure it is never handed out.
    static MosquittoLibrary library;
    // RTLD_NOW resolves the library's own symbols at load time, so missing dependencies fail here
    // rather than mid-call; RTLD_LOCAL keeps its symbols out of other libraries' lookups.
    void* handle = dlopen(kFileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qCWarning(lcReport).noquote()
            << "libmosquitto cannot be loaded, the station does not report to the broker "
               "(monitoring goes on):"
            << dlerror();
        return nullptr;
    }
    if (!resolveAll(handle, library)) {
        // dlerror is null when no dl call reported an error, which leaves initialisation as the
        // cause.
        const char* why = dlerror();
        qCWarning(lcReport).noquote()
            << kFileName
            << "cannot be used, the station does not report to the broker (monitoring goes on):"
            << (why ? why : "its initialisation failed");
        return nullptr;
    }
    return &library;
}

} // namespace

const MosquittoLibrary* MosquittoLibrary::get()
{
    // Opened once; the library stays for the life of the process, as linked libraries do.
    static const MosquittoLibrary* const library = open();
    return library;
}
