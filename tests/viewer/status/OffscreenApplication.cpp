#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

// One application for the whole test process, on Qt's offscreen platform: widgets lay out, paint and
// render into images without any display server.
class OffscreenApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        application_ = std::make_unique<QApplication>(argc_, argv_);
        std::setlocale(LC_NUMERIC, "C");
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[13] = "status_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

} // namespace
} // namespace kestrova::test
