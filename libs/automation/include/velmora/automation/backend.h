#pragma once

// What the MCP server is written against: something that runs an automation
// method (a dotted name and a JSON value of parameters) and names itself.

#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <string>
#include <string_view>

namespace velmora::automation {

// Errors cross this interface as their display text only.
using BackendResult = Result<json::Value, std::string>;

class AutomationBackend {
public:
    virtual ~AutomationBackend() = default;
    virtual BackendResult call(std::string_view method, json::Value params) = 0;
    // One line; the MCP server ends its initialize instructions with it.
    virtual std::string description() = 0;
};

} // namespace velmora::automation
