#include "host/app/AdvancedSection.h"

namespace kestrova {

AdvancedSection::AdvancedSection(HostModel&, QWidget* parent) : QWidget(parent) {}

} // namespace kestrova
