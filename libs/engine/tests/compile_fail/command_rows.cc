// Command rows the compiler must refuse. Compiled (syntax only) once with no
// case, which must compile, and once with each case named below, which must
// not, with a message that matches the case's pattern
// (scripts/tests/compile_fail_test.sh; the test EngineCompileFail.CommandRows).
//
// case 1: could not convert .* to .*Keeps|no matching constructor for initialization of .*Keeps

#include <velmora/engine/catalog.h>

namespace velmora::engine {

CommandResult handler(Engine&, const json::Value&);

#if VELMORA_CASE == 1
// A row that does not say whether it is journaled or undone.
const CommandSpec kRow{.id = "test.row", .label = "Row", .enabled = enabled::always, .handler = handler};
#else
const CommandSpec kRow{.id = "test.row",
                       .label = "Row",
                       .enabled = enabled::always,
                       .handler = handler,
                       .keeps = Keeps::journal};
#endif

} // namespace velmora::engine
