/*
 * Sets and reads the calling thread's own name through the pthread calls.
 */
#include "os/dispatch/ThreadName.h"

#include <pthread.h>

namespace kestrova::ThreadName {

namespace {

constexpr std::size_t kernelLimit = 15;

} // namespace

void setCurrent(std::string_view name) {
    // pthread_setname_np refuses a longer name with an error rather than shortening it, so the cut
    // comes first.
    const std::string cut(name.substr(0, kernelLimit));
    pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current() {
    char buffer[kernelLimit + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) {
        return {};
    }
    return buffer;
}

} // namespace kestrova::ThreadName
