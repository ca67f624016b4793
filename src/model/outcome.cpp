/*
 * Reads ErrorBreakdown counters through the pointer-to-member stored in each outcome's table row.
 */
#include "model/outcome.hpp"

namespace model {

std::int64_t* ErrorBreakdown::CountOf(Outcome o) {
  const auto member = RowOf(o).count;
  // kNone and kOther have no counter, so callers get null rather than a field.
  return member == nullptr ? nullptr : &(this->*member);
}

std::int64_t ErrorBreakdown::Count(Outcome o) const {
  const auto member = RowOf(o).count;
  return member == nullptr ? 0 : this->*member;
}

bool ErrorBreakdown::Any() const {
  for (const auto& r : kOutcomeTable) {
    if (r.count != nullptr && this->*r.count > 0) return true;
  }
  return false;
}

}  // namespace model
