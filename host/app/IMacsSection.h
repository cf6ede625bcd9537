#pragma once

#include <QWidget>

namespace kestrova {

class HostModel;

// The settings' Your iMacs section: the paired iMacs with Forget, and the viewer hand-off. Drawn once
// from iMacsContent(); the settings view draws a new one after every change of the model.
class IMacsSection final : public QWidget {
    Q_OBJECT

public:
    explicit IMacsSection(HostModel& model, QWidget* parent = nullptr);
};

} // namespace kestrova
