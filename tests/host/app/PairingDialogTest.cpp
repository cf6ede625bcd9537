/*
 * Drives the pairing dialog with synthetic keys and clicks and checks what comes back through the
 * callback given to present(). Some tests use the presenter alone and so see the raw choice and
 * text; the last two put a PairingPrompt on top, which judges the code and either answers or asks
 * again. A dialog lasts for one question, so dialog() has to be fetched anew after an answer, and
 * it is null once nothing is being asked. The prompt works through the presenter, which is
 * therefore declared first and destroyed last.
 */
#include "host/app/PairingDialog.h"

#include "host/app/BrandButton.h"
#include "host/app/PairingDialogPresenter.h"
#include "host/app/PairingPrompt.h"
#include "host/app/Palette.h"
#include "tests/host/app/RenderedSheet.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <optional>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// What the callback delivered. Held in an optional, it tells a callback that never ran from one
// that reported a decline.
struct Outcome {
    PairingChoice choice;
    std::string typed;
};

TEST(PairingDialog, HasTheFieldTheButtonsAndStaysOnTop) {
    PairingDialogPresenter presenter;
    std::optional<Outcome> outcome;
    presenter.present({PairingPrompt::message("Studio iMac"), PairingPrompt::firstInformative(), 1},
                      [&](PairingChoice choice, const std::string& typed) {
                          // Copies the text, because the reference is only promised to be good
                          // during the call.
                          outcome = Outcome{choice, typed};
                      });
    PairingDialog* dialog = presenter.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QLineEdit* field = dialog->codeField();
    EXPECT_EQ(field->size(), QSize(180, 30));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("000000"));
    EXPECT_EQ(field->font().pixelSize(), 20);
    EXPECT_EQ(field->font().weight(), QFont::Medium);
    EXPECT_TRUE(field->alignment().testFlag(Qt::AlignHCenter));
    EXPECT_EQ(dialog->pairButton()->text(), QStringLiteral("Pair"));
    EXPECT_EQ(dialog->declineButton()->text(), QString::fromUtf8("Don\u2019t Allow"));
    EXPECT_TRUE(dialog->pairButton()->style().prominent);

    const QImage image = test::renderAt2x(*dialog, Palette::navyRaised());
    test::keep(image, QStringLiteral("pairing-dialog"));

    // The blank has to come through untouched: the dialog reports "012 345" as typed, and reducing
    // it to digits is left to PairingPrompt.
    QTest::keyClicks(field, QStringLiteral("012 345"));
    QTest::mouseClick(dialog->pairButton(), Qt::LeftButton);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->choice, PairingChoice::pair);
    EXPECT_EQ(outcome->typed, "012 345");
    EXPECT_EQ(presenter.dialog(), nullptr);
}

TEST(PairingDialog, EscapeDeclinesAndReturnPairs) {
    PairingDialogPresenter presenter;
    std::vector<PairingChoice> choices;
    const auto record = [&](PairingChoice choice, const std::string&) { choices.push_back(choice); };
    presenter.present({QStringLiteral("Q"), QStringLiteral("I"), 1}, record);
    // Escape goes to the dialog itself, while Return below goes to the field, where the focus is
    // after typing a code.
    QTest::keyClick(presenter.dialog(), Qt::Key_Escape);
    presenter.present({QStringLiteral("Q"), QStringLiteral("I"), 1}, record);
    QTest::keyClick(presenter.dialog()->codeField(), Qt::Key_Return);
    EXPECT_EQ(choices, (std::vector<PairingChoice>{PairingChoice::decline, PairingChoice::pair}));
}

TEST(PairingDialog, DismissedItReportsNothing) {
    PairingDialogPresenter presenter;
    int reports = 0;
    presenter.present({QStringLiteral("Q"), QStringLiteral("I"), 1},
                      [&](PairingChoice, const std::string&) { ++reports; });
    // The QPointer turns null when the dialog is destroyed, which the presenter's own pointer
    // cannot show: that one is cleared at once, the object may go later.
    QPointer<PairingDialog> dialog = presenter.dialog();
    presenter.dismiss();
    EXPECT_EQ(presenter.dialog(), nullptr);
    // Runs the event loop for up to two seconds so that a deferred deletion can happen. The count
    // is checked afterwards, so a report sent during destruction would be caught too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 2000));
    EXPECT_EQ(reports, 0);
}

TEST(PairingDialog, ShowsAPeerNameLiterally) {
    PairingDialogPresenter presenter;
    presenter.present({PairingPrompt::message("<b>x</b>"), PairingPrompt::firstInformative(), 1},
                      [](PairingChoice, const std::string&) {});
    bool found = false;
    for (const QLabel* label : presenter.dialog()->findChildren<QLabel*>()) {
        // A QLabel left on its automatic format would take the name for markup and show a bold x
        // without the tags.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        found = found || label->text() == QString::fromUtf8("Pair with \u201C<b>x</b>\u201D?");
    }
    EXPECT_TRUE(found);
}

TEST(PairingDialog, ThePromptRunsThroughRealDialogs) {
    PairingDialogPresenter presenter;
    PairingPrompt prompt(presenter);
    std::vector<bool> answers;
    prompt.ask({.id = 3, .viewerName = "Studio iMac", .code = "012345"},
               [&](bool accepted) { answers.push_back(accepted); });
    QTest::keyClicks(presenter.dialog()->codeField(), QStringLiteral("999999"));
    QTest::mouseClick(presenter.dialog()->pairButton(), Qt::LeftButton);
    // An assertion rather than an expectation, since the next lines dereference the dialog.
    ASSERT_NE(presenter.dialog(), nullptr) << "a wrong code brings the question back";
    const QImage retry = test::renderAt2x(*presenter.dialog(), Palette::navyRaised());
    test::keep(retry, QStringLiteral("pairing-dialog-retry"));
    // Only "012-345" is typed here, so the 999999 of the first try must not still be in the text;
    // the dash is dropped and 012345 matches.
    QTest::keyClicks(presenter.dialog()->codeField(), QStringLiteral("012-345"));
    QTest::keyClick(presenter.dialog()->codeField(), Qt::Key_Return);
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(presenter.dialog(), nullptr);
}

TEST(PairingDialog, ACancelledPromptClosesItsDialogUnanswered) {
    PairingDialogPresenter presenter;
    PairingPrompt prompt(presenter);
    std::vector<bool> answers;
    prompt.ask({.id = 3, .viewerName = "Studio iMac", .code = "012345"},
               [&](bool accepted) { answers.push_back(accepted); });
    QPointer<PairingDialog> first = presenter.dialog();
    ASSERT_NE(first, nullptr);
    prompt.cancel(3);
    EXPECT_EQ(presenter.dialog(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000));
    EXPECT_TRUE(answers.empty());

    // A cancelled prompt must be able to ask again. The single true at the end also shows that
    // request 3 never answered, not even late.
    prompt.ask({.id = 4, .viewerName = "Desk iMac", .code = "654321"},
               [&](bool accepted) { answers.push_back(accepted); });
    ASSERT_NE(presenter.dialog(), nullptr);
    QTest::keyClicks(presenter.dialog()->codeField(), QStringLiteral("654321"));
    QTest::mouseClick(presenter.dialog()->pairButton(), Qt::LeftButton);
    EXPECT_EQ(answers, std::vector<bool>{true});
}

} // namespace
} // namespace kestrova
