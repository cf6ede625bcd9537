/*
 * Tests the pairing question without widgets: a fake presenter records what is shown and plays the
 * user's reply. ask() shows a question, the reply returns to the prompt, and the prompt accepts,
 * shows the question again or declines, reporting the result through the callback given with the
 * request. One request is open at a time, and current() names it until it is answered or
 * cancelled. The tests mostly compare the collected answers with the number of questions shown.
 */
#include "host/app/PairingPrompt.h"

#include "tests/fakes/FakePairingPresenter.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::FakePairingPresenter;

const QString firstText =
    QStringLiteral("To use it as a display for this Mac, enter the 6-digit code shown on its screen.");
// Contains the viewer's name, so it fits only requests made with the default name of request().
const QString retryText =
    QString::fromUtf8("That isn\u2019t the code shown on \u201CStudio iMac\u201D. Check its "
                      "screen and try again.");

// The prompt is built from the presenter, so the presenter must stay declared before it: members
// are built in this order and destroyed in reverse.
class PairingPromptTest : public ::testing::Test {
protected:
    PairingPrompt::Request request(int id = 7, std::string name = "Studio iMac") {
        return {.id = id, .viewerName = std::move(name), .code = "012345"};
    }

    // Appends instead of overwriting, so a request answered twice leaves two entries and fails the
    // comparison. The callback captures the fixture and must not outlive it.
    PairingPrompt::Answer recorder() {
        return [this](bool accepted) { answers.push_back(accepted); };
    }

    FakePairingPresenter presenter;
    PairingPrompt prompt{presenter};
    std::vector<bool> answers;
};

TEST_F(PairingPromptTest, KeepsOnlyAsciiDigitsAndComparesExactly) {
    struct Case {
        const char* name;
        std::string typed;
        bool accepted;
    };
    // Separators are dropped, the count of digits is not repaired: "0123456" stays seven digits
    // and fails instead of being cut to six. The non-ASCII digits are UTF-8 bytes of 0x80 and
    // above, so none of them counts as a digit.
    const Case cases[] = {
        {"the code as shown", "012345", true},
        {"a blank between the third and fourth digits", "012 345", true},
        {"a dash", "012-345", true},
        {"a trailing carriage return and line feed", "012345\r\n", true},
        {"blanks around it", "  012345 ", true},
        {"five digits", "01234", false},
        {"seven digits", "0123456", false},
        {"Arabic-Indic digits", "\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5", false},
        {"full-width digits", "\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95",
         false},
        {"nothing typed", "", false},
        {"another code", "543210", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PairingPrompt::digitsOf(c.typed) == "012345", c.accepted);
    }
}

TEST_F(PairingPromptTest, TheRightCodeWithABlankPairsOnTheFirstTry) {
    prompt.ask(request(), recorder());
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].message, QString::fromUtf8("Pair with \u201CStudio iMac\u201D?"));
    EXPECT_EQ(presenter.shown[0].informative, firstText);
    EXPECT_EQ(prompt.current(), 7);

    presenter.answer(PairingChoice::pair, "012 345");
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(prompt.current(), std::nullopt);
    EXPECT_EQ(presenter.shown.size(), 1u);
}

TEST_F(PairingPromptTest, ThreeWrongCodesShowThreeTimesAndDeclineOnce) {
    prompt.ask(request(), recorder());
    // Each of the first two wrong codes brings a new question, giving attempts 1, 2 and 3; the
    // third wrong code ends the request with a single no.
    presenter.answer(PairingChoice::pair, "111111");
    presenter.answer(PairingChoice::pair, "222222");
    EXPECT_TRUE(answers.empty());
    presenter.answer(PairingChoice::pair, "333333");

    ASSERT_EQ(presenter.shown.size(), 3u);
    EXPECT_EQ(presenter.shown[0].informative, firstText);
    EXPECT_EQ(presenter.shown[1].informative, retryText);
    EXPECT_EQ(presenter.shown[2].informative, retryText);
    EXPECT_EQ(presenter.shown[2].attempt, 3);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(presenter.onScreen());
    EXPECT_EQ(prompt.current(), std::nullopt);
}

TEST_F(PairingPromptTest, DeclineOnTheSecondAttemptAnswersNoAtOnce) {
    prompt.ask(request(), recorder());
    presenter.answer(PairingChoice::pair, "999999");
    // A decline ends the request whatever attempts are left, so no third question appears.
    presenter.answer(PairingChoice::decline);
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(presenter.shown.size(), 2u);
}

TEST_F(PairingPromptTest, CancelledWhileOpenClosesWithoutAnswerAndTheNextIsShown) {
    prompt.ask(request(7), recorder());
    prompt.cancel(8); // another pairing: nothing happens
    EXPECT_TRUE(presenter.onScreen());
    prompt.cancel(7);
    EXPECT_EQ(presenter.dismissals, 1);
    // The cancelled state outlasts the request: current() is already empty here, and the flag is
    // cleared only by the next ask().
    EXPECT_TRUE(prompt.cancelled());
    EXPECT_EQ(prompt.current(), std::nullopt);
    // Nothing is open any more, so repeating the cancel must not dismiss a second time.
    prompt.cancel(7);
    EXPECT_EQ(presenter.dismissals, 1);

    prompt.ask(request(9, "Kitchen iMac"), recorder());
    EXPECT_FALSE(prompt.cancelled());
    ASSERT_EQ(presenter.shown.size(), 2u);
    EXPECT_EQ(presenter.shown[1].message, QString::fromUtf8("Pair with \u201CKitchen iMac\u201D?"));
    presenter.answer(PairingChoice::pair, "012345");
    EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(PairingPromptTest, ARequestWhileOneIsOpenIsDeclinedUnseen) {
    prompt.ask(request(7), recorder());
    // Empty until the callback runs, so the comparison with false fails if the second request is
    // merely ignored. It has to be refused before ask() returns.
    std::optional<bool> second;
    prompt.ask(request(8, "Other iMac"), [&](bool accepted) { second = accepted; });
    EXPECT_EQ(second, false);
    EXPECT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(prompt.current(), 7);
    EXPECT_TRUE(answers.empty());
}

TEST_F(PairingPromptTest, TheAnswerMayStartTheNextPrompt) {
    // The callback calls back into the prompt. Request 7 must therefore be cleared before its
    // answer is delivered: otherwise 8 would be refused as a second open request, or be wiped by a
    // cleanup that follows the call.
    prompt.ask(request(7), [&](bool) { prompt.ask(request(8), recorder()); });
    presenter.answer(PairingChoice::decline);
    EXPECT_EQ(prompt.current(), 8);
    EXPECT_EQ(presenter.shown.size(), 2u);
}

TEST_F(PairingPromptTest, PeerNamesAreMadeSafeInTheQuestion) {
    // A line break in the name would split the question over two lines; it becomes a blank.
    prompt.ask(request(7, "Evil\niMac"), recorder());
    EXPECT_EQ(presenter.shown[0].message, QString::fromUtf8("Pair with \u201CEvil iMac\u201D?"));
}

} // namespace
} // namespace kestrova
