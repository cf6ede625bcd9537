/*
 * Lets a test script the answers of a key store used from another thread and steer when they
 * arrive. find() waits while answers are held, then takes the next scripted answer; add() records
 * the item and marks the work finished, which wakes waitUntilFinished(). One condition variable
 * serves both waits, so wake-ups go to all waiters and each rechecks its own condition.
 */
#pragma once

#include "os/keystore/KeyStore.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace kestrova::test {

// A key store that answers as told, records what it was asked, and can hold its answer back until the
// test lets it go.
class FakeKeyStore : public KeyStore {
public:
    std::deque<Found> findAnswers;
    int addAnswer = success;
    std::vector<Query> finds;
    std::vector<std::pair<Query, std::vector<std::uint8_t>>> adds;
    std::vector<Attributes> addAttributes;
    std::vector<Query> removes;

    // A lookup already past its wait is not held, so call this before the work under test begins.
    void holdAnswers() { held_ = true; }
    void release() {
        std::lock_guard guard(lock_);
        held_ = false;
        changed_.notify_all();
    }
    void waitUntilFinished() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return finished_; });
    }

    Found find(const Query& query) override {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return !held_; });
        // Recorded after the wait, so a lookup being held is not in `finds` yet.
        finds.push_back(query);
        if (findAnswers.empty()) {
            return {itemNotFound, std::nullopt};
        }
        Found answer = findAnswers.front();
        findAnswers.pop_front();
        return answer;
    }
    int add(const Query& query, std::span<const std::uint8_t> value, const Attributes& attributes) override {
        std::lock_guard guard(lock_);
        adds.emplace_back(query, std::vector<std::uint8_t>(value.begin(), value.end()));
        addAttributes.push_back(attributes);
        // Stays set, so later calls of waitUntilFinished() return at once.
        finished_ = true;
        changed_.notify_all();
        return addAnswer;
    }
    int remove(const Query& query) override {
        std::lock_guard guard(lock_);
        removes.push_back(query);
        return success;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool finished_ = false;
};

} // namespace kestrova::test
