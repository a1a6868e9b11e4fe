// A fresh copy of a library, loaded in a link-map namespace of its own:
// it has never been initialised, whatever this process did before.
#ifndef TEST_SUPPORT_FRESH_LIBRARY_H
#define TEST_SUPPORT_FRESH_LIBRARY_H

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

// The library that holds symbol, loaded afresh; nullptr when it cannot be.
inline void *fresh_library_of(const void *symbol)
{
    Dl_info info{};
    if (dladdr(symbol, &info) == 0) {
        return nullptr;
    }
    return dlmopen(LM_ID_NEWLM, info.dli_fname, RTLD_NOW | RTLD_LOCAL);
}

// The sanitizers' run-time cannot be loaded a second time in another
// namespace: a test of a fresh copy starts with this.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_FRESH_LIBRARY() \
    GTEST_SKIP() << "a library copy in a namespace of its own cannot carry a second ASan run-time"
#else
#define SKIP_WITHOUT_FRESH_LIBRARY() static_cast<void>(0)
#endif

#endif
