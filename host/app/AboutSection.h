#pragma once

#include <QWidget>

namespace kestrova {

class HostModel;

class AboutSection final : public QWidget {
    Q_OBJECT

public:
    explicit AboutSection(HostModel& model, QWidget* parent = nullptr);
};

} // namespace kestrova
