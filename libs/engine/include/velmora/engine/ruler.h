#pragma once

// The two fixed orders in which the rulers above the timeline are kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

// The order of the ruler command: ten names; other names have no rank.
std::optional<std::uint64_t> ruler_order_main(std::string_view name);
// The order of the extra-ruler commands: fifteen names; other names rank last
// (the largest unsigned 64-bit value).
std::uint64_t ruler_order_all(std::string_view name);

// Stable sorts. By the main order, unranked names go before every ranked one;
// by the full order, unknown names go last and adjacent repeats are removed.
void sort_rulers_main(std::vector<std::string>& rulers);
void sort_rulers_all(std::vector<std::string>& rulers);

// Shows or hides one ruler: its name is removed wherever it occurs and, to
// show it, appended and the list sorted. Hiding never reorders the rest.
void set_ruler_main(std::vector<std::string>& rulers, std::string_view name, bool show);
void set_ruler_all(std::vector<std::string>& rulers, std::string_view name, bool show);

} // namespace velmora::engine
