#pragma once

#include <QWidget>

namespace kestrova {

class HostModel;

class SetupSection final : public QWidget {
    Q_OBJECT

public:
    explicit SetupSection(HostModel& model, QWidget* parent = nullptr);
};

} // namespace kestrova
