#pragma once

#include <QWidget>

namespace kestrova {

class HostModel;

class AdvancedSection final : public QWidget {
    Q_OBJECT

public:
    explicit AdvancedSection(HostModel& model, QWidget* parent = nullptr);
};

} // namespace kestrova
