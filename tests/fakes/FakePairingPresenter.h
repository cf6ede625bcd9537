#pragma once

#include "host/app/PairingPresenter.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// Records every showing of the pairing question and lets the test answer the one on screen.
class FakePairingPresenter final : public PairingPresenter {
public:
    void present(const PairingQuestion& question, Done done) override {
        shown.push_back(question);
        done_ = std::move(done);
    }

    void dismiss() override {
        ++dismissals;
        done_ = nullptr;
    }

    bool onScreen() const { return static_cast<bool>(done_); }

    // The user's choice on the question on screen.
    void answer(PairingChoice choice, const std::string& typed = {}) {
        Done done = std::move(done_);
        done_ = nullptr;
        done(choice, typed);
    }

    std::vector<PairingQuestion> shown;
    int dismissals = 0;

private:
    Done done_;
};

} // namespace kestrova::test
