#pragma once

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrova::test {

// Tests that change mounts (a read-only folder, a small filesystem) run again in a private mount
// namespace, so that nothing outside the test sees what they mount. The run inside is told by `variable`.
inline bool insideMountNamespace(const char* variable) {
    return std::getenv(variable) != nullptr;
}

// Runs this test program again inside a private mount namespace, with `variable` set and only the tests
// that `filter` names; skipped where that cannot be done.
inline void runInPrivateMountNamespace(const char* variable, const std::string& filter) {
    if (insideMountNamespace(variable)) {
        GTEST_SKIP() << "this is the namespace already";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a private mount namespace needs root";
    }
    if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "this container allows no mount namespaces";
    }
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = std::string(variable) + "=1 unshare --mount --propagation private '" + self +
                                "' --gtest_filter='" + filter + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test inside the namespace failed (output above)";
}

} // namespace kestrova::test
