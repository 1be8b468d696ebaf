#pragma once

#include <mosquitto.h>

// libmosquitto, opened when the station first reports to a broker rather than when the program
// starts. Linked normally it brings OpenSSL (libssl, libcrypto) into every start, and reporting
// is off unless the station's options turn it on. The functions the network thread calls are
// resolved once, together, so a library that lacks one is refused as a whole.
struct MosquittoLibrary
{
    decltype(&mosquitto_new) create = nullptr;
    decltype(&mosquitto_destroy) destroy = nullptr;
    decltype(&mosquitto_connect_callback_set) connect_callback_set = nullptr;
    decltype(&mosquitto_disconnect_callback_set) disconnect_callback_set = nullptr;
    decltype(&mosquitto_publish_callback_set) publish_callback_set = nullptr;
    decltype(&mosquitto_will_set) will_set = nullptr;
    decltype(&mosquitto_username_pw_set) username_pw_set = nullptr;
    decltype(&mosquitto_tls_set) tls_set = nullptr;
    decltype(&mosquitto_connect_async) connect_async = nullptr;
    decltype(&mosquitto_reconnect_async) reconnect_async = nullptr;
    decltype(&mosquitto_disconnect) disconnect = nullptr;
    decltype(&mosquitto_socket) socket = nullptr;
    decltype(&mosquitto_want_write) want_write = nullptr;
    decltype(&mosquitto_loop_read) loop_read = nullptr;
    decltype(&mosquitto_loop_write) loop_write = nullptr;
    decltype(&mosquitto_loop_misc) loop_misc = nullptr;
    decltype(&mosquitto_publish) publish = nullptr;
    decltype(&mosquitto_strerror) strerror = nullptr;
    decltype(&mosquitto_connack_string) connack_string = nullptr;

    // The library, opened and initialised by the first call from whichever thread; null, with
    // one warning line saying why, when it cannot be loaded or lacks a function.
    static const MosquittoLibrary* get();
};
