#pragma once

#include <dlfcn.h>

// A function of a library the station opens itself (dlopen) instead of linking, typed as the
// library's own header declares it.
namespace LibrarySymbols {

template <typename Function> bool resolve(void* library, const char* name, Function* function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

} // namespace LibrarySymbols
