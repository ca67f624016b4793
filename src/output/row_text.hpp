#pragma once

#include "model/row_text.hpp"

namespace output {

using model::RowText;

}  // namespace output
