#pragma once

#include "host/app/PairingPresenter.h"

#include <QDialog>

class QLineEdit;
class QLabel;

namespace kestrova {

class BrandButton;

// One showing of the pairing question: the brand mark, the question, the explanation, a field for the
// six digits (180 × 30, monospaced 20-pixel digits, centred, "000000" as placeholder) and the buttons
// "Don’t Allow" and "Pair". It stays on top of other windows, takes the keyboard at once and runs with
// open(), never a nested event loop. Return chooses "Pair"; Escape or closing the window declines.
class PairingDialog final : public QDialog {
    Q_OBJECT

public:
    explicit PairingDialog(const PairingQuestion& question, QWidget* parent = nullptr);

    QLineEdit* codeField() const { return field_; }
    BrandButton* pairButton() const { return pair_; }
    BrandButton* declineButton() const { return decline_; }

    // What the user chose, once the dialog has finished.
    PairingChoice choice() const { return choice_; }

    static constexpr int fieldWidth = 180;
    static constexpr int fieldHeight = 30;
    static constexpr int fieldPixelSize = 20;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* field_;
    BrandButton* pair_;
    BrandButton* decline_;
    PairingChoice choice_ = PairingChoice::decline;
};

} // namespace kestrova
