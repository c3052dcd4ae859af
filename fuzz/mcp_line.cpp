// MCP input through the server's loop: splitting into lines (carriage returns,
// lines without an end), then each line's framing, batches, ids of any shape
// and depth, tool calls and their results.

#include <velmora/automation/mcp.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Echoes what it is asked and refuses methods the real backends refuse, so
// both the result and the error paths of every tool are reached.
class EchoBackend final : public velmora::automation::AutomationBackend {
public:
    velmora::automation::BackendResult call(std::string_view method, velmora::json::Value params) override {
        if (method.substr(0, 3) == "ui." && params.is_object() && params.contains("fail"))
            return velmora::err(velmora::automation::BackendError::desktop_only(method));
        if (method == "engine.execute" && params.is_object() && params.value("command", "") == "fail")
            return velmora::err(velmora::automation::BackendError::engine("unknown command `fail`"));
        return velmora::json::Value{{"method", std::string(method)}, {"params", std::move(params)}};
    }
    std::string description() override { return "fuzz backend"; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    EchoBackend backend;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream out;
    (void)velmora::automation::mcp::serve(backend, in, out);
    return 0;
}
