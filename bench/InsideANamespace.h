#pragma once

#include "tests/e2e/EndToEndSystem.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrova::bench {

// Whether this process is the one run inside the private network namespace.
inline bool insideANamespace() {
    return std::getenv("KESTROVA_AVAHI_NAMESPACE") != nullptr;
}

// Runs this program again, with `arguments`, inside a private network namespace of its own; its exit status.
inline int rerunInsideANamespace(const std::string& arguments = {}) {
    if (const auto why = test::EndToEndSystem::unavailable()) {
        std::fprintf(stderr, "cannot run here: %s\n", why->c_str());
        return 1;
    }
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return 1;
    }
    const std::string command = std::string(KESTROVA_AVAHI_NAMESPACE_SCRIPT) + " run " + self + arguments;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace kestrova::bench
