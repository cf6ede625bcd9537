#pragma once

#include <QWidget>

namespace kestrova {

class HostModel;

// The settings' General section: its five cards, drawn once from generalContent(); the settings view
// draws a new one after every change of the model. The model outlives the section.
class GeneralSection final : public QWidget {
    Q_OBJECT

public:
    explicit GeneralSection(HostModel& model, QWidget* parent = nullptr);
};

} // namespace kestrova
