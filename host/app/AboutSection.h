#pragma once

#include <QWidget>

namespace kestrova {

class HostModel;

// The settings' About section: version, build and signature with the update check, and the maker with
// a link to its web site. The model outlives the section.
class AboutSection final : public QWidget {
    Q_OBJECT

public:
    explicit AboutSection(HostModel& model, QWidget* parent = nullptr);
};

} // namespace kestrova
