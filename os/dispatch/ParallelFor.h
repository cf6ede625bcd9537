#pragma once

#include <cstddef>
#include <functional>

namespace kestrova {

// Runs one loop body over many indices at once. Logic takes this interface so that tests can run the
// same loop on any number of threads, or on one.
class ParallelFor {
public:
    virtual ~ParallelFor() = default;

    // Calls body(index) once for every index in [0, count) and returns when all calls have returned.
    // The calling thread takes part. Calls from several threads at once are allowed and do not mix.
    virtual void run(std::size_t count, const std::function<void(std::size_t index)>& body) = 0;

    // Threads that work on one run, the caller included.
    virtual int threadCount() const = 0;
};

} // namespace kestrova
