#pragma once

// What every fact table is made of: a fact's value as the JSON documents write it, and a
// record's facts with the line each console gives them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "output/fields.hpp"

namespace output {

/// A value a fact gives: nothing (monostate) leaves its key out of a JSON document, a null
/// writes null.
using FactValue = std::variant<std::monostate, std::int64_t, double, std::string_view, bool,
                               std::string, std::nullptr_t>;
/// The number a value holds, as the metrics take it; 0 for text, a flag or nothing.
double FactNumber(const FactValue& v);
/// Writes `key` and `v`; nothing at all when `v` holds nothing.
void PutFact(core::JsonWriter& w, const char* key, const FactValue& v);

/// A line a view shows for a fact of a `T`: its label, its text (empty: no line) and its
/// colour.
template <class T>
struct FactLine {
  std::string_view label{};
  std::string (*text)(const T&) = nullptr;
  Tone (*tone)(const T&) = nullptr;
  bool boldLabel = false;
  bool toneLead = false;
};

/// A fact of a record `T` and how each view shows it.
template <class T>
struct RecordFact {
  std::string_view key{};
  /// Its JSON value; null for a fact the JSON block does not carry.
  FactValue (*value)(const T&) = nullptr;
  /// Only with --detail, in every view.
  bool detail = false;
  FactLine<T> report{};
  FactLine<T> dashboard{};
  /// For a fact that is a list: writes its JSON value in place of `value`.
  void (*write)(core::JsonWriter&, const T&) = nullptr;
  /// For a list fact: false leaves its key out, as for an empty list.
  bool (*present)(const T&) = nullptr;
};

/// Writes the JSON members of `table`'s facts in table order; detail facts only with
/// `detail`.
template <class T, std::size_t N>
void PutFacts(core::JsonWriter& w, const T& record, const std::array<RecordFact<T>, N>& table,
              bool detail) {
  for (const auto& f : table) {
    if (f.detail && !detail) continue;
    if (f.write != nullptr) {
      if (f.present != nullptr && !f.present(record)) continue;
      w.Key(f.key);
      f.write(w, record);
    } else if (f.value != nullptr) {
      PutFact(w, f.key.data(), f.value(record));
    }
  }
}

/// The lines the facts `keys` names give for `record`, in that order; detail facts only
/// with `detail`.
template <class T, std::size_t N>
std::vector<Field> FactFields(const T& record, const std::array<RecordFact<T>, N>& table,
                              std::span<const std::string_view> keys, bool dashboard, bool detail) {
  std::vector<Field> out;
  for (std::string_view key : keys) {
    const RecordFact<T>* fact = nullptr;
    for (const auto& f : table) {
      if (f.key == key) fact = &f;
    }
    if (fact == nullptr || (fact->detail && !detail)) continue;
    const FactLine<T>& line = dashboard ? fact->dashboard : fact->report;
    if (line.text == nullptr) continue;
    std::string text = line.text(record);
    if (text.empty()) continue;
    out.push_back({line.label, std::move(text), line.tone ? line.tone(record) : Tone::kPlain,
                   line.boldLabel, line.toneLead});
  }
  return out;
}

/// The report lines of every fact of `table`, in table order.
template <class T, std::size_t N>
std::vector<Field> ReportFields(const T& record, const std::array<RecordFact<T>, N>& table) {
  std::vector<Field> out;
  for (const auto& f : table) {
    if (f.report.text == nullptr) continue;
    std::string text = f.report.text(record);
    if (text.empty()) continue;
    out.push_back({f.report.label, std::move(text),
                   f.report.tone ? f.report.tone(record) : Tone::kPlain, f.report.boldLabel,
                   f.report.toneLead});
  }
  return out;
}

}  // namespace output
