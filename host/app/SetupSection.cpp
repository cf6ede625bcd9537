#include "host/app/SetupSection.h"

namespace kestrova {

SetupSection::SetupSection(HostModel&, QWidget* parent) : QWidget(parent) {}

} // namespace kestrova
