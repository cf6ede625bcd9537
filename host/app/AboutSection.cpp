#include "host/app/AboutSection.h"

namespace kestrova {

AboutSection::AboutSection(HostModel&, QWidget* parent) : QWidget(parent) {}

} // namespace kestrova
