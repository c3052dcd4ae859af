// The tool catalogue an agent reads to decide what to call.

#include <velmora/automation/mcp.h>

#include <velmora/audio_io/write.h>

#include <fmt/format.h>

#include <cmath>

namespace velmora::automation::mcp {
namespace {

// A schema with nothing but a `type`, so typed("string") gives {"type": "string"}. tools() copies
// such values and adds keys like `description` or `enum` to the copies.
json::Value typed(std::string_view type) {
    return json::Value{{"type", std::string(type)}};
}

// Starting from an explicit array keeps an empty list an array, which is what `required` holds for
// a tool without mandatory arguments.
json::Value choices(std::initializer_list<std::string_view> values) {
    json::Value out = json::Value::array();
    for (std::string_view v : values)
        out.push_back(std::string(v));
    return out;
}

// The words of a choice among values: "a, b or c".
std::string either(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        // The separator goes before each word but the first, and the last word gets " or ". With
        // three words, k = 1 gives ", " (2 is not 3) and k = 2 gives " or " (3 is 3). With two
        // words the comma never appears, and an empty list gives an empty string.
        if (k > 0)
            out += k + 1 == words.size() ? " or " : ", ";
        out += words[k];
    }
    return out;
}

// The format names a bounce takes, in any case: the extensions of the writable formats.
std::string bounce_formats() {
    // The names come from the audio writer, but for these formats alone: one that the writer gains
    // later is announced only after it is added here.
    const audio_io::WriteFormat formats[] = {audio_io::WriteFormat::Wav, audio_io::WriteFormat::Aiff,
                                             audio_io::WriteFormat::Flac};
    return either(audio_io::write_extensions_of(formats)) + ", in any case";
}

// JSON Schema's reading of a type name: an integer is any number with a whole value.
bool has_type(const json::Value& v, std::string_view type) {
    if (type == "string")
        return v.is_string();
    // 3 and 3.0 both pass, 3.5 does not, since truncating it gives 3. Callers whose JSON library
    // writes whole numbers as floats are therefore accepted.
    if (type == "integer")
        return v.is_number_integer() ||
               (v.is_number_float() && std::trunc(v.get<double>()) == v.get<double>());
    if (type == "number")
        return v.is_number();
    if (type == "boolean")
        return v.is_boolean();
    if (type == "object")
        return v.is_object();
    if (type == "array")
        return v.is_array();
    // A type name not handled above matches no value, so a misspelt type in a schema makes
    // value_fault refuse whatever is passed for that property.
    return type == "null" && v.is_null();
}

std::string type_words(std::string_view type) {
    if (type == "integer")
        return "an integer";
    if (type == "object")
        return "an object";
    if (type == "array")
        return "an array";
    return fmt::format("a {}", type);
}

// What a value that `schema` refuses must be instead, or nothing when it takes the value.
std::optional<std::string> value_fault(const json::Value& schema, const json::Value& v) {
    // Type and enum are judged separately and the wording is picked at the end. A schema with
    // neither key leaves both flags true and so takes any value, which the `any` schema in tools()
    // relies on.
    std::vector<std::string> types;
    bool fits_type = true;
    if (auto type = schema.find("type"); type != schema.end()) {
        fits_type = false;
        // `type` may be one name or an array of names; a single name is wrapped so that one loop
        // serves both. For ["string", "integer"], 24 fits, while true is answered with "a string
        // or an integer".
        for (const json::Value& t : type->is_array() ? *type : json::Value::array({*type})) {
            types.push_back(type_words(t.get_ref<const std::string&>()));
            // The loop goes on after a match because the message needs the names of all accepted
            // types.
            fits_type = fits_type || has_type(v, t.get_ref<const std::string&>());
        }
    }
    bool listed = true;
    std::vector<std::string> listing;
    if (auto values = schema.find("enum"); values != schema.end()) {
        listed = false;
        for (const json::Value& choice : *values) {
            // Strings are listed bare and other values as compact JSON. The comparison below is
            // exact, so "Full" does not match "full".
            listing.push_back(choice.is_string() ? choice.get<std::string>() : json::dump_compact(choice));
            listed = listed || choice == v;
        }
    }
    // The list of choices wins over the type, as it tells the caller more: a number passed for
    // `detail` is answered with "summary or full", not "a string".
    if (!listing.empty() && !(fits_type && listed))
        return either(listing);
    if (!fits_type)
        return either(types);
    return std::nullopt;
}

} // namespace

// Returns the first fault found, with missing arguments reported ahead of wrong values. The check
// covers `type` and `enum` of the top-level properties; `items`, `maxItems` and nested
// `properties` are not consulted here.
std::optional<std::string> argument_fault(const json::Value& input_schema, const json::Value& arguments) {
    // Null arguments pass as if they were an empty object, so a tool without required arguments
    // can be called with none.
    if (!arguments.is_object() && !arguments.is_null())
        return "`arguments` must be an object";
    // Finds an argument, treating an explicit null as absent: {"path": null} fails where `path` is
    // required and is accepted where it is optional. The pointer refers into `arguments` and lives
    // no longer than it.
    auto given = [&](const std::string& key) -> const json::Value* {
        if (arguments.is_null())
            return nullptr;
        auto it = arguments.find(key);
        return it == arguments.end() || it->is_null() ? nullptr : &*it;
    };
    // `at` throws when the key is missing, so a schema must carry both `required` and
    // `properties`, even if empty. tool() writes both.
    for (const json::Value& key : input_schema.at("required"))
        if (given(key.get_ref<const std::string&>()) == nullptr)
            return fmt::format("`{}` required", key.get_ref<const std::string&>());
    const json::Value& properties = input_schema.at("properties");
    // The walk follows the schema, not the arguments, so a key the schema doesn't declare is
    // passed over without a fault.
    for (auto it = properties.begin(); it != properties.end(); ++it)
        if (const json::Value* v = given(it.key()))
            if (auto fault = value_fault(it.value(), *v))
                return fmt::format("`{}` must be {}", it.key(), *fault);
    return std::nullopt;
}

// Builds one catalogue entry. Its `inputSchema` has the shape argument_fault reads, so the
// published schema can also be the one that calls are checked against.
json::Value tool(std::string_view name, std::string_view description, json::Value properties,
                 std::initializer_list<std::string_view> required) {
    json::Value schema = json::Value::object();
    schema["type"] = "object";
    // Null properties become an empty object, which keeps `properties` an object for clients and
    // for the walk in argument_fault.
    schema["properties"] = properties.is_null() ? json::Value::object() : std::move(properties);
    schema["required"] = choices(required);
    json::Value out = json::Value::object();
    out["name"] = std::string(name);
    out["description"] = std::string(description);
    out["inputSchema"] = std::move(schema);
    return out;
}

// Builds the catalogue afresh on each call. In each entry the braces after the description hold
// the properties, and the last list names the required ones.
json::Value tools() {
    const json::Value string = typed("string");
    const json::Value boolean = typed("boolean");
    const json::Value number = typed("number");
    const json::Value object = typed("object");
    // The same empty object in two roles: `any` is the schema of one property and accepts each
    // JSON type, while `none` stands for the whole property list of a tool without arguments.
    const json::Value any = json::Value::object();
    const json::Value none = json::Value::object();

    json::Value filter = string;
    filter["description"] = "substring of id or label";
    json::Value call_item = object;
    call_item["properties"] = {{"command", string}, {"params", object}};
    json::Value calls = typed("array");
    // Taken from the shared constant, so the published limit follows it when it changes.
    calls["maxItems"] = kMaxBatchCalls;
    calls["items"] = call_item;
    json::Value detail = string;
    detail["enum"] = choices({"summary", "full"});
    json::Value templ = string;
    templ["enum"] = choices({"blank", "demo"});
    json::Value format = string;
    // Described in words and not as an enum: value_fault compares choices exactly and would refuse
    // a name written in another case.
    format["description"] = bounce_formats();
    const json::Value text_or_integer = {{"type", {"string", "integer"}}};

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
                       {{"name", string}, {"sample_rate", number}, {"template", templ}}, {}));
    out.push_back(tool("open_session", "Open a .vmra session file.", {{"path", string}}, {"path"}));
    // `path` is needed only in some states of the session, which `required` cannot express, so the
    // schema leaves it optional and the description states the condition.
    out.push_back(tool("save_session",
                       "Save the session (path required the first time; replace: true to save over another "
                       "existing file).",
                       {{"path", string}, {"replace", boolean}}, {}));
    out.push_back(tool("import_audio",
                       "Import an audio file (WAV, AIFF, FLAC, MP3, OGG, AAC/M4A, ALAC, CAF) onto a new or "
                       "existing track.",
                       {{"path", string}, {"paths", typed("array")}, {"track", text_or_integer}, {"at", any}},
                       {}));
    out.push_back(tool("bounce_mix",
                       "Render the mix to an audio file. Returns peak dBFS and integrated LUFS.",
                       {{"path", string},
                        {"format", format},
                        {"bit_depth", text_or_integer},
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
    // Coordinates may be fractional, but `count` must be whole: 2 and 2.0 pass, 2.5 is refused.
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
