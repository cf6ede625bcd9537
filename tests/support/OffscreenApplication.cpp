#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace kestrova::test {

namespace {

// Linked into every interface test: Qt's offscreen platform, no X server, the same pixels on every machine.
class OffscreenApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
        // Qt takes the user's locale for the C library; numbers in our texts must not follow it.
        std::setlocale(LC_NUMERIC, "C");
    }

    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "kestrova_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

} // namespace

} // namespace kestrova::test
