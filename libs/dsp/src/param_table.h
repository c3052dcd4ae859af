#pragma once

// A built-in processor's parameters, described once beside the processor: one
// constant table of rows in listing order, which the catalogue turns into the
// processor's `PluginInfo::params`. The processor finds a value's place by its
// name in that table at compile time (`param_index`), so a name the table
// lacks does not compile and the table's order changes only the listing.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "velmora/dsp/plugin.h"

namespace velmora::dsp {

struct ParamSpec {
    std::string_view id;
    std::string_view name;
    float min = 0.0f;
    float max = 1.0f;
    float default_value = 0.0f;
    ParamUnit unit = ParamUnit::None;
    Taper taper = Taper::Linear;
    // The choices' names in order, each after a "|" but the first; empty
    // unless the unit is Choice.
    std::string_view choices{};
};

using ParamTable = std::span<const ParamSpec>;

// The short words tables are written in.
namespace param_words {
using U = ParamUnit;
inline constexpr Taper Lin = Taper::Linear;
inline constexpr Taper Log = Taper::Log;
} // namespace param_words

constexpr ParamSpec param(std::string_view id, std::string_view name, float min, float max, float def,
                          ParamUnit unit, Taper taper) {
    return ParamSpec{id, name, min, max, def, unit, taper, {}};
}

constexpr ParamSpec toggle(std::string_view id, std::string_view name, float def) {
    return ParamSpec{id, name, 0.0f, 1.0f, def, ParamUnit::Toggle, Taper::Linear, {}};
}

// Ranges over the indices of `choices` ("A|B|C").
constexpr ParamSpec choice(std::string_view id, std::string_view name, float def, std::string_view choices) {
    std::size_t last = 0;
    for (char c : choices)
        last += c == '|' ? 1 : 0;
    return ParamSpec{id,     name, 0.0f, static_cast<float>(last), def, ParamUnit::Choice, Taper::Linear,
                     choices};
}

// Never defined: a look-up that reaches one is no constant expression, and
// the compiler names the function as it refuses it.
void the_table_has_no_parameter_of_this_name();
void a_parameter_named_twice_in_its_table();

// The place of the row named `id`, or kNoParamRow where the table has none:
// for a processor that serves two tables.
consteval std::size_t param_index_if(ParamTable table, std::string_view id) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].id == id)
            return i;
    }
    return kNoParamRow;
}

// The place of the row named `id`.
consteval std::size_t param_index(ParamTable table, std::string_view id) {
    const std::size_t i = param_index_if(table, id);
    if (i == kNoParamRow)
        the_table_has_no_parameter_of_this_name();
    return i;
}

// A processor's table: its rows as written, each name once.
template <std::size_t N> consteval std::array<ParamSpec, N> param_table(const ParamSpec (&rows)[N]) {
    std::array<ParamSpec, N> table{};
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (rows[j].id == rows[i].id)
                a_parameter_named_twice_in_its_table();
        }
#ifdef VELMORA_REVERSED_PARAM_TABLES
        // Every table backwards: a test builds the processors so, to show
        // that they read their values by name.
        table[N - 1 - i] = rows[i];
#else
        table[i] = rows[i];
#endif
    }
    return table;
}

// Whether two processors that share their code read the same rows at the
// same places.
constexpr bool same_layout(ParamTable a, ParamTable b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id)
            return false;
    }
    return true;
}

} // namespace velmora::dsp
