/*
 * Turns a fact's variant value into a number for the metrics or into one JSON member, letting the
 * held alternative decide which writer call runs.
 */
#include "output/facts.hpp"

namespace output {

double FactNumber(const FactValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return 0;
}

void PutFact(core::JsonWriter& w, const char* key, const FactValue& v) {
  // Returning before Key leaves the member out entirely; a nullptr value still writes its key,
  // followed by null.
  if (std::holds_alternative<std::monostate>(v)) return;
  w.Key(key);
  if (const auto* i = std::get_if<std::int64_t>(&v)) w.Int(*i);
  if (const auto* d = std::get_if<double>(&v)) w.Double(*d);
  if (const auto* t = std::get_if<std::string_view>(&v)) w.String(*t);
  if (const auto* t = std::get_if<std::string>(&v)) w.String(*t);
  if (const auto* b = std::get_if<bool>(&v)) w.Bool(*b);
  if (std::holds_alternative<std::nullptr_t>(v)) w.Null();
}

}  // namespace output
