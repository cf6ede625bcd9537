#pragma once

#include <QWidget>

namespace kestrova {

class HostModel;

// The setup guide: a note and five steps, ticked from the model. Drawn once from setupContent(); the
// settings view draws a new one after every change of the model. The model outlives the section.
class SetupSection final : public QWidget {
    Q_OBJECT

public:
    explicit SetupSection(HostModel& model, QWidget* parent = nullptr);
};

} // namespace kestrova
