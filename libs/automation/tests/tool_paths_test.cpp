// Every MCP tool that takes a path, given one the system would cut short.

#include <velmora/automation/engine_backend.h>
#include <velmora/automation/mcp.h>

#include <velmora/engine/demo.h>
#include <velmora/model/input_file.h>
#include <velmora/model/json_text.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;

// Calls each automation tool whose input schema has a "path" property with a path holding a NUL,
// and checks that the call errors, the session's JSON stays the same and nothing appears or
// vanishes on disk. The folder is listed recursively, as relative names, before the calls and
// again after each one.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out.insert(e.path().lexically_relative(folder).string());
    return out;
}

TEST(ToolPaths, NulInAPathIsRefusedAndNothingIsMade) {
    std::string tmpl = (fs::temp_directory_path() / "velmora-tool-paths-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    const fs::path here = fs::canonical(tmpl);
    const fs::path previous = fs::current_path();
    // The tested path is relative, so a file made from it would land in the working directory;
    // standing in the listed folder makes it show up there.
    fs::current_path(here);
    // Cut at the NUL, the path would name this folder and the file in it.
    fs::create_directories(here / "abc");
    std::ofstream(here / "abc" / "def.wav") << "RIFF";
    const auto before = entries(here);
    // The length is given because a plain literal would end at the NUL: 3 for "abc", 1 for the
    // NUL, 8 for "/def.wav".
    const std::string path("abc\0/def.wav", 12);

    auto policy = engine::FileAccessPolicy::create(std::vector<fs::path>{here}, std::vector<fs::path>{here});
    ASSERT_TRUE(policy.ok());
    std::size_t tried = 0;
    // Each round gets a new backend, first with an empty policy, then confined to the folder.
    for (const engine::PolicyRef& confined : {engine::PolicyRef{}, *policy}) {
        EngineBackend backend(engine::Engine(engine::demo::build_session()), confined);
        const std::string session = backend.engine().session->to_json();
        for (const json::Value& tool : mcp::tools()) {
            const json::Value& properties = tool["inputSchema"]["properties"];
            // Tools are picked by schema, so a new one taking a path is covered without a change
            // here.
            if (!properties.contains("path"))
                continue;
            const std::string name = tool["name"];
            SCOPED_TRACE(name + (confined ? " under a policy" : ""));
            ++tried;
            const json::Value result = mcp::call_tool(backend, name, json::Value{{"path", path}});
            EXPECT_EQ(result["isError"], true) << json::dump_compact(result);
            const std::string text = result["content"][0]["text"];
            // The desktop-only tools are refused here before they look at the path.
            if (tool["description"].get<std::string>().rfind("APP_ONLY.", 0) != 0)
                EXPECT_NE(text.find(model::shown_name(path) + ": a path cannot hold a NUL character"),
                          std::string::npos)
                    << text;
            EXPECT_EQ(backend.engine().session->to_json(), session);
            EXPECT_EQ(entries(here), before);
        }
    }
    // open_session, save_session, import_audio and bounce_mix at least, twice.
    EXPECT_GE(tried, 8u);
    // The process must leave the folder before it is removed.
    fs::current_path(previous);
    fs::remove_all(here);
}

} // namespace
} // namespace velmora::automation
