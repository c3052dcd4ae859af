// The tool catalogue an agent reads to decide what to call.

#include <velmora/automation/mcp.h>

#include <velmora/audio_io/write.h>

namespace velmora::automation::mcp {
namespace {

json::Value typed(std::string_view type) {
    return json::Value{{"type", std::string(type)}};
}

json::Value choices(std::initializer_list<std::string_view> values) {
    json::Value out = json::Value::array();
    for (std::string_view v : values)
        out.push_back(std::string(v));
    return out;
}

json::Value bounce_formats() {
    const audio_io::WriteFormat formats[] = {audio_io::WriteFormat::Wav, audio_io::WriteFormat::Aiff,
                                             audio_io::WriteFormat::Flac};
    json::Value out = json::Value::array();
    for (std::string& ext : audio_io::write_extensions_of(formats))
        out.push_back(std::move(ext));
    return out;
}

} // namespace

json::Value tool(std::string_view name, std::string_view description, json::Value properties,
                 std::initializer_list<std::string_view> required) {
    json::Value schema = json::Value::object();
    schema["type"] = "object";
    schema["properties"] = properties.is_null() ? json::Value::object() : std::move(properties);
    schema["required"] = choices(required);
    json::Value out = json::Value::object();
    out["name"] = std::string(name);
    out["description"] = std::string(description);
    out["inputSchema"] = std::move(schema);
    return out;
}

json::Value tools() {
    const json::Value string = typed("string");
    const json::Value boolean = typed("boolean");
    const json::Value number = typed("number");
    const json::Value object = typed("object");
    const json::Value any = json::Value::object();
    const json::Value none = json::Value::object();

    json::Value filter = string;
    filter["description"] = "substring of id or label";
    json::Value call_item = object;
    call_item["properties"] = {{"command", string}, {"params", object}};
    json::Value calls = typed("array");
    calls["maxItems"] = kMaxBatchCalls;
    calls["items"] = call_item;
    json::Value detail = string;
    detail["enum"] = choices({"summary", "full"});
    json::Value templ = string;
    templ["enum"] = choices({"blank", "demo"});
    json::Value format = string;
    format["enum"] = bounce_formats();

    json::Value out = json::Value::array();
    out.push_back(tool("list_commands",
                       "List Velmora commands (id, label, menu path, shortcut, params doc, enabled).",
                       {{"filter", filter}}, {}));
    out.push_back(tool("execute", "Run one command by id with JSON params. Returns the command's result.",
                       {{"command", string}, {"params", object}}, {"command"}));
    out.push_back(tool("batch",
                       "Run up to 1000 commands in order; stops at the first error unless keep_going. Larger "
                       "batches are rejected before any command runs.",
                       {{"calls", calls}, {"keep_going", boolean}}, {"calls"}));
    out.push_back(
        tool("inspect_session",
             "The whole session as JSON: tracks (clips, inserts, sends, automation), busses, markers, "
             "groups, selection, transport.",
             {{"detail", detail}}, {}));
    out.push_back(tool("new_session", "Start a new session (optionally the built-in demo).",
                       {{"name", string}, {"sample_rate", typed("integer")}, {"template", templ}}, {}));
    out.push_back(tool("open_session", "Open a .vmra session file.", {{"path", string}}, {"path"}));
    out.push_back(tool("save_session",
                       "Save the session (path required the first time; replace: true to save over another "
                       "existing file).",
                       {{"path", string}, {"replace", boolean}}, {}));
    out.push_back(tool("import_audio",
                       "Import an audio file (WAV, AIFF, FLAC, MP3, OGG, AAC/M4A, ALAC, CAF) onto a new or "
                       "existing track.",
                       {{"path", string}, {"track", {{"type", {"string", "integer"}}}}, {"at", any}},
                       {"path"}));
    out.push_back(tool("bounce_mix",
                       "Render the mix to an audio file. Returns peak dBFS and integrated LUFS.",
                       {{"path", string},
                        {"format", format},
                        {"bit_depth", string},
                        {"start", any},
                        {"end", any},
                        {"normalize", boolean}},
                       {"path"}));
    out.push_back(tool("parity", "Feature-parity report against the reference menu catalog.", none, {}));
    out.push_back(tool("screenshot", "APP_ONLY. Screenshot the app window (PNG).", {{"path", string}}, {}));
    out.push_back(tool("ui_inspect",
                       "APP_ONLY. UI state: front window, panels, layout rectangles of tracks, dialogs.",
                       none, {}));
    out.push_back(tool("ui_set", R"(APP_ONLY. Set UI state fields, e.g. {"window": "Mix"}.)",
                       {{"state", object}}, {"state"}));
    out.push_back(
        tool("menu_invoke",
             R"(APP_ONLY. Invoke a menu item like a click (may open its dialog), e.g. "Track > New...".)",
             {{"path", string}}, {"path"}));
    out.push_back(tool("click", "APP_ONLY. Click at window coordinates (points).",
                       {{"x", number}, {"y", number}, {"button", string}, {"count", typed("integer")}},
                       {"x", "y"}));
    out.push_back(tool("drag", "APP_ONLY. Drag with the primary button.",
                       {{"x", number}, {"y", number}, {"to_x", number}, {"to_y", number}},
                       {"x", "y", "to_x", "to_y"}));
    out.push_back(
        tool("key", "APP_ONLY. Press a key with modifiers.",
             {{"key", string}, {"cmd", boolean}, {"shift", boolean}, {"alt", boolean}, {"ctrl", boolean}},
             {"key"}));
    return out;
}

} // namespace velmora::automation::mcp
