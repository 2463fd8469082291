// Reaching the fake driver libraries that the binding has loaded from the test's folder.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "link/RBxxx.h"
#include "tests/drivers/FakeDriver.h"

inline std::string TestFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/') + 1);
}

// True while the binding (or anyone) holds the kind's library from the test's folder.
inline bool IsLoaded(uint8_t kind) {
    void* h = dlopen((TestFolder() + DriverLibraryName(kind)).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr) dlclose(h);
    return h != nullptr;
}

// The state of the loaded fake, nullptr when it is not loaded.
inline FakeDriverState* Fake(uint8_t kind) {
    void* h = dlopen((TestFolder() + DriverLibraryName(kind)).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr) return nullptr;
    auto* state = static_cast<FakeDriverState*>(dlsym(h, "FakeState"));
    dlclose(h);  // the binding keeps its own reference
    return state;
}

// Every test starts and ends with nothing bound and no steering left in the environment.
class FakeBindingTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("FAKE_INIT_RESULT"); }
    void TearDown() override {
        uint32_t h = 7;
        for (uint8_t kind = 0; kind < 7; ++kind) DrvDone(kind, h);
        unsetenv("FAKE_INIT_RESULT");
    }

    // Binds kind with a succeeding _Init; gives the fake's state.
    FakeDriverState* Bind(uint8_t kind) {
        handle = 0;
        InitParamBlock params{};
        params[0] = 1;
        if (DrvInit(kind, handle, params, "127.0.0.1") != 0) return nullptr;
        return Fake(kind);
    }

    uint32_t handle = 0;
};
