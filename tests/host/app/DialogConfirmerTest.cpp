/*
 * Drives the forget question in a real QMessageBox and records the answers its callback receives.
 * A question is answered by its button, by Escape or by a newer question taking its place;
 * destroying the confirmer answers nothing.
 */
#include "host/app/DialogConfirmer.h"

#include "host/app/ForgetQuestions.h"
#include "host/app/Palette.h"
#include "tests/host/app/RenderedSheet.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <optional>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(DialogConfirmer, ShowsAPeerNameLiterallyAndAnswersOnce) {
    DialogConfirmer confirmer;
    std::vector<bool> answers;
    confirmer.confirm(ForgetQuestions::one("<b>x</b>"),
                      [&](bool confirmed) { answers.push_back(confirmed); });
    QMessageBox* box = confirmer.box();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), QString::fromUtf8("Forget \u201C<b>x</b>\u201D?"));
    bool informativeShown = false;
    // The informative text sits in a label inside the box, with its own text format, so it is
    // found by its wording and checked separately.
    for (const QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("pair again"))) {
            informativeShown = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_TRUE(label->text().contains(QStringLiteral("<b>x</b> has to pair again")));
        }
    }
    EXPECT_TRUE(informativeShown);
    test::keep(test::renderAt2x(*box, Palette::navyRaised()), QStringLiteral("forget-question"));

    QPushButton* forget = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QStringLiteral("Forget")) {
            forget = qobject_cast<QPushButton*>(button);
        }
    }
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(box->defaultButton(), forget);
    QTest::mouseClick(forget, Qt::LeftButton);
    // The vector also catches a second call of the callback, which a plain bool would hide.
    EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST(DialogConfirmer, EscapeCancels) {
    DialogConfirmer confirmer;
    std::optional<bool> answer;
    confirmer.confirm(ForgetQuestions::one("Studio iMac"), [&](bool confirmed) { answer = confirmed; });
    QTest::keyClick(confirmer.box(), Qt::Key_Escape);
    // The optional tells an answer of no from no answer at all.
    EXPECT_EQ(answer, false);
}

TEST(DialogConfirmer, ANewQuestionCancelsTheOldAndGoingAwayAnswersNothing) {
    std::vector<std::string> answers;
    {
        DialogConfirmer confirmer;
        confirmer.confirm(ForgetQuestions::one("First"),
                          [&](bool confirmed) { answers.push_back(confirmed ? "first yes" : "first no"); });
        confirmer.confirm(ForgetQuestions::one("Second"),
                          [&](bool confirmed) { answers.push_back(confirmed ? "second yes" : "second no"); });
        // The second question has already cancelled the first, synchronously, and is itself still
        // open.
        EXPECT_EQ(answers, std::vector<std::string>{"first no"});
    }
    // Leaving the scope destroyed the confirmer with the second question open; its callback must
    // stay silent, so the list is unchanged.
    EXPECT_EQ(answers, std::vector<std::string>{"first no"});
}

} // namespace
} // namespace kestrova
