#pragma once

#include "host/app/Confirmer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::ForgetQuestions {

// The question before one paired iMac is forgotten.
Confirmation one(std::string_view name);

// The question before every paired iMac is forgotten (newest first); nothing when none is paired, and
// then nothing is asked.
std::optional<Confirmation> all(const std::vector<std::string>& names);

} // namespace kestrova::ForgetQuestions
