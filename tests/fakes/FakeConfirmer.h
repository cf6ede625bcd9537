#pragma once

#include "host/app/Confirmer.h"

#include <vector>

namespace kestrova::test {

// Writes down every question and lets the test answer the last one.
class FakeConfirmer final : public Confirmer {
public:
    void confirm(const Confirmation& question, std::function<void(bool confirmed)> done) override {
        asked.push_back(question);
        done_ = std::move(done);
    }

    void answer(bool confirmed) {
        auto done = std::move(done_);
        done_ = nullptr;
        done(confirmed);
    }

    bool waiting() const { return static_cast<bool>(done_); }

    std::vector<Confirmation> asked;

private:
    std::function<void(bool)> done_;
};

} // namespace kestrova::test
