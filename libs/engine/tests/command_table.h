#pragma once

// Tables of commands run through Engine::execute. Each case starts an engine on
// a fresh session, runs its setup lines (each must succeed), then runs one
// command and compares the reply (or the error text) and what the table's
// probe reads afterwards. A refused command must leave the session, the dirty
// flag and the journal as they were.

#include "fixtures.h"

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::engine::testing {

using MakeSession = std::function<Session()>;
// Changes a case's fresh session before its setup lines run.
using Prepare = void (*)(Session&);

// One case. A row is written in one of three shapes:
//   {setup, id, params, reply, state}         for a probe that reads one thing;
//   {setup, id, params, reply, field, state}  for a probe that reads the part the row names;
//   {prepare, setup, id, params, reply}       where only the reply is compared.
// `setup` holds "id {params}" lines; `reply` is compact JSON or the error's display text.
struct CommandCase {
    CommandCase(std::string setup, std::string id, std::string params, std::string reply, std::string state)
        : setup(std::move(setup)), id(std::move(id)), params(std::move(params)), reply(std::move(reply)),
          state(std::move(state)) {}
    CommandCase(std::string setup, std::string id, std::string params, std::string reply, std::string field,
                std::string state)
        : setup(std::move(setup)), id(std::move(id)), params(std::move(params)), reply(std::move(reply)),
          field(std::move(field)), state(std::move(state)) {}
    CommandCase(Prepare prepare, std::string setup, std::string id, std::string params, std::string reply)
        : prepare(prepare), setup(std::move(setup)), id(std::move(id)), params(std::move(params)),
          reply(std::move(reply)) {}

    Prepare prepare = nullptr;
    std::string setup;
    std::string id;
    std::string params;
    std::string reply;
    std::optional<std::string> field; // what the probe reads
    std::optional<std::string> state; // what the probe shows afterwards
};

// What a table reads after each command, as text: a function of the engine,
// or of the session and the field a row names.
template <class F>
concept ProbeFunction =
    std::invocable<const F&, const Engine&> || std::invocable<const F&, const Session&, std::string_view>;

class Probe {
public:
    Probe() = default;

    template <ProbeFunction F> Probe(F read) {
        if constexpr (std::invocable<const F&, const Engine&>) {
            read_ = [read = std::move(read)](const Engine& e, std::string_view) {
                return std::string(read(e));
            };
        } else {
            read_ = [read = std::move(read)](const Engine& e, std::string_view field) {
                return std::string(read(*e.session, field));
            };
            reads_field_ = true;
        }
    }

    explicit operator bool() const { return static_cast<bool>(read_); }
    bool reads_field() const { return reads_field_; }
    std::string operator()(const Engine& e, std::string_view field) const { return read_(e, field); }

private:
    std::function<std::string(const Engine&, std::string_view)> read_;
    bool reads_field_ = false;
};

// What a success must show besides its reply and probe.
enum class Success {
    any,
    journaled, // the revision advances once and one journal entry is added
};

// Runs "id {params}" lines; every one must succeed.
void run_setup(Engine& e, std::string_view script);

void run_cases(const MakeSession& make, const Probe& probe, std::span<const CommandCase> cases,
               Success success = Success::any);

inline void run_cases(const MakeSession& make, const Probe& probe, std::initializer_list<CommandCase> cases,
                      Success success = Success::any) {
    run_cases(make, probe, std::span<const CommandCase>(cases.begin(), cases.size()), success);
}

} // namespace velmora::engine::testing
