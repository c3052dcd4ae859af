#pragma once

// A backend that records what the server asks of it and answers from the
// test's table: by default every method succeeds with {"method", "params"}.

#include <velmora/automation/backend.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::automation::testing {

class FakeBackend final : public AutomationBackend {
public:
    struct Call {
        std::string method;
        json::Value params;
    };
    using Answer = std::function<BackendResult(const std::string& method, const json::Value& params)>;

    explicit FakeBackend(Answer answer = nullptr) : answer_(std::move(answer)) {}

    BackendResult call(std::string_view method, json::Value params) override {
        calls.push_back({std::string(method), params});
        if (answer_)
            return answer_(calls.back().method, calls.back().params);
        return json::Value{{"method", std::string(method)}, {"params", std::move(params)}};
    }
    std::string description() override { return name; }

    std::vector<Call> calls;
    std::string name = "fake backend";

private:
    Answer answer_;
};

} // namespace velmora::automation::testing
