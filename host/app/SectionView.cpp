/*
 * Defines the section base class's virtual destructor out of line.
 */
#include "host/app/SectionView.h"

namespace kestrova {

SectionView::~SectionView() = default;

} // namespace kestrova
