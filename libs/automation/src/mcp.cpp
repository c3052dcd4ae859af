#include <velmora/automation/mcp.h>
#include <velmora/model/base64.h>
#include <velmora/model/input_file.h>
#include <velmora/model/json_elements.h>
#include <velmora/platform/files/atomic_file.h>

#include "text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <new>
#include <ostream>
#include <sstream>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace velmora::automation::mcp {

const std::string_view kInstructions =
    "Velmora is a headless digital audio workstation that holds one multitrack session in memory. "
    "Everything a user can do is a command: call `list_commands` to discover ids and their params, then "
    "`execute` (or `batch`). "
    "Positions are samples (integers), `{\"seconds\": x}`, or time strings like \"bars_beats:5|1|000\" / "
    "\"0:12.500\". "
    "Tracks are referenced by id or name. "
    "Verify your work with `inspect_session` (tracks, clips, mixer, automation, markers, selection). "
    "Programmatic calls never open dialogs. "
    "Tools marked APP_ONLY need the desktop app (`velmora --control 0` + `velmora-cli mcp --connect PORT`).";

namespace {

struct RpcError {
    int code = 0;
    std::string message;
};

using MethodResult = Result<json::Value, RpcError>;

// The value under `key` when `v` is an object that has it.
const json::Value* member(const json::Value& v, std::string_view key) {
    if (!v.is_object())
        return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

json::Value copy_or(const json::Value& v, std::string_view key, json::Value fallback) {
    const json::Value* m = member(v, key);
    return m ? *m : std::move(fallback);
}

json::Value success_reply(const json::Value& id, json::Value result) {
    json::Value out = json::Value::object();
    out["id"] = id;
    out["jsonrpc"] = "2.0";
    out["result"] = std::move(result);
    return out;
}

json::Value error_reply(const json::Value& id, int code, std::string message) {
    json::Value out = json::Value::object();
    out["error"] = json::Value{{"code", code}, {"message", std::move(message)}};
    out["id"] = id;
    out["jsonrpc"] = "2.0";
    return out;
}

json::Value single_item(json::Value item, bool is_error) {
    json::Value out = json::Value::object();
    out["content"] = json::Value::array({std::move(item)});
    out["isError"] = is_error;
    return out;
}

json::Value outcome_result(BackendResult r) {
    return r ? text_result(*r) : error_result(r.error().message());
}

struct Resource {
    std::string_view uri, name, description, method;
};

constexpr Resource kResources[] = {
    {"velmora://session", "Session", "The open session as JSON", "session.inspect"},
    {"velmora://commands", "Commands", "All commands", "engine.commands"},
};

json::Value initialize(AutomationBackend& backend, const json::Value& params) {
    std::string_view version = kProtocolVersions[0];
    if (const json::Value* asked = member(params, "protocolVersion"); asked && asked->is_string()) {
        for (std::string_view known : kProtocolVersions)
            if (asked->get_ref<const std::string&>() == known)
                version = known;
    }
    json::Value out = json::Value::object();
    out["capabilities"] = json::Value{{"resources", json::Value::object()}, {"tools", json::Value::object()}};
    out["instructions"] = fmt::format("{}\nBackend: {}.", kInstructions, backend.description());
    out["protocolVersion"] = std::string(version);
    out["serverInfo"] =
        json::Value{{"name", std::string(kServerName)}, {"version", std::string(kServerVersion)}};
    return out;
}

json::Value list_resources() {
    json::Value list = json::Value::array();
    for (const Resource& r : kResources)
        list.push_back(json::Value{{"description", std::string(r.description)},
                                   {"mimeType", "application/json"},
                                   {"name", std::string(r.name)},
                                   {"uri", std::string(r.uri)}});
    return json::Value{{"resources", std::move(list)}};
}

MethodResult read_resource(AutomationBackend& backend, const json::Value& params) {
    const json::Value* asked = member(params, "uri");
    std::string uri = asked && asked->is_string() ? asked->get<std::string>() : std::string();
    for (const Resource& r : kResources) {
        if (uri != r.uri)
            continue;
        json::Value call_params = json::Value::object();
        if (r.method == "session.inspect")
            call_params["detail"] = "full";
        auto got = backend.call(r.method, std::move(call_params));
        if (!got)
            return err(RpcError{kResourceError, got.error().message()});
        json::Value content = json::Value::object();
        content["mimeType"] = "application/json";
        content["text"] = json::dump_compact(*got);
        content["uri"] = uri;
        return json::Value{{"contents", json::Value::array({std::move(content)})}};
    }
    return err(RpcError{kResourceError, "unknown resource " + model::shown_name(uri)});
}

json::Value call_tool_method(AutomationBackend& backend, const json::Value& params) {
    const json::Value* name = member(params, "name");
    return call_tool(backend,
                     name && name->is_string() ? name->get_ref<const std::string&>() : std::string_view(),
                     copy_or(params, "arguments", json::Value::object()));
}

std::optional<MethodResult> run_method(AutomationBackend& backend, std::string_view method,
                                       const json::Value& params) {
    if (method == "initialize")
        return MethodResult(initialize(backend, params));
    if (method == "ping")
        return MethodResult(json::Value::object());
    if (method == "tools/list")
        return MethodResult(json::Value{{"tools", tools()}});
    if (method == "tools/call")
        return MethodResult(call_tool_method(backend, params));
    if (method == "resources/list")
        return MethodResult(list_resources());
    if (method == "resources/templates/list")
        return MethodResult(json::Value{{"resourceTemplates", json::Value::array()}});
    if (method == "resources/read")
        return read_resource(backend, params);
    return std::nullopt;
}

// The batch tool's own refusals of `calls`, in its own words.
std::optional<std::string> batch_refusal(const json::Value& arguments) {
    const json::Value* calls = member(arguments, "calls");
    if (!calls || !calls->is_array())
        return "`calls` must be an array";
    if (calls->size() > kMaxBatchCalls)
        return fmt::format("`calls` must contain at most {} commands; no commands were executed",
                           kMaxBatchCalls);
    return std::nullopt;
}

json::Value run_batch_tool(AutomationBackend& backend, const json::Value& arguments) {
    const json::Value* keep = member(arguments, "keep_going");
    const bool keep_going = keep && keep->is_boolean() && keep->get<bool>();
    const json::Value* calls = member(arguments, "calls");
    json::Value entries = json::Value::array();
    bool failed = false;
    for (const json::Value& call : *calls) {
        const json::Value* command = member(call, "command");
        std::string_view id = command && command->is_string()
                                  ? text::trim(command->get_ref<const std::string&>())
                                  : std::string_view();
        json::Value entry = json::Value::object();
        entry["command"] = model::shown_name(id);
        if (id.empty()) {
            entry["error"] = "`command` required";
            entry["ok"] = false;
        } else if (auto r = run_command(backend, id, copy_or(call, "params", json::Value::object())); r) {
            entry["ok"] = true;
            entry["result"] = std::move(*r);
        } else {
            entry["error"] = r.error().message();
            entry["ok"] = false;
        }
        bool ok = entry["ok"].get<bool>();
        entries.push_back(std::move(entry));
        if (!ok) {
            failed = true;
            if (!keep_going)
                break;
        }
    }
    return failed ? error_result(json::dump_compact(entries)) : text_result(entries);
}

json::Value screenshot_tool(AutomationBackend& backend, const json::Value& arguments) {
    auto r = backend.call("ui.screenshot", arguments);
    if (!r)
        return error_result(r.error().message());
    const json::Value* png = member(*r, "png_base64");
    if (!png || !png->is_string())
        return text_result(*r);
    json::Value image = json::Value::object();
    image["data"] = *png;
    image["mimeType"] = "image/png";
    image["type"] = "image";
    return single_item(std::move(image), false);
}

// The tools whose arguments become the params of one catalogue command.
struct CommandTool {
    std::string_view tool, command;
};
constexpr CommandTool kCommandTools[] = {
    {"new_session", "session.new"},    {"open_session", "session.open"},
    {"save_session", "session.save"},  {"import_audio", "file.import_audio"},
    {"bounce_mix", "file.bounce_mix"},
};

// The desktop-only tools forwarded with their arguments unchanged.
struct UiTool {
    std::string_view tool, method;
};
constexpr UiTool kUiTools[] = {
    {"menu_invoke", "ui.menu.invoke"}, {"click", "ui.click"}, {"drag", "ui.drag"}, {"key", "ui.key"}};

// The input schema the catalogue publishes for a tool, or null for a name it lacks.
const json::Value* input_schema(std::string_view name) {
    static const json::Value catalogue = tools();
    for (const json::Value& t : catalogue)
        if (t.at("name").get_ref<const std::string&>() == name)
            return &t.at("inputSchema");
    return nullptr;
}

// A tool's refusal of its arguments before anything runs: `execute` and
// `batch` first answer for `command` and `calls` in their own words, then
// every tool holds its arguments to its schema.
std::optional<std::string> refusal(std::string_view name, const json::Value& schema,
                                   const json::Value& arguments) {
    if (name == "execute") {
        const json::Value* command = member(arguments, "command");
        if (!command || !command->is_string())
            return "`command` required";
    }
    if (name == "batch")
        if (auto refused = batch_refusal(arguments))
            return refused;
    return argument_fault(schema, arguments);
}

} // namespace

std::string ServeError::message() const {
    if (system_error != 0)
        return fmt::format("{} (os error {})", std::strerror(system_error), system_error);
    return kind == Kind::Read ? "cannot read standard input" : "cannot write to standard output";
}

json::Value text_result(const json::Value& value) {
    return single_item(json::Value{{"text", json::dump_pretty(value)}, {"type", "text"}}, false);
}

json::Value error_result(std::string_view text) {
    return single_item(json::Value{{"text", std::string(text)}, {"type", "text"}}, true);
}

BackendResult run_command(AutomationBackend& backend, std::string_view command, json::Value params) {
    json::Value call = json::Value::object();
    call["command"] = std::string(command);
    call["params"] = std::move(params);
    return backend.call("engine.execute", std::move(call));
}

json::Value call_tool(AutomationBackend& backend, std::string_view name, const json::Value& given) {
    static const json::Value kNoArguments = json::Value::object();
    const json::Value& arguments = given.is_null() ? kNoArguments : given;
    const json::Value* schema = input_schema(name);
    if (schema == nullptr)
        return error_result(fmt::format("unknown tool `{}`", model::shown_name(name)));
    if (auto refused = refusal(name, *schema, arguments))
        return error_result(*refused);
    if (name == "list_commands")
        return outcome_result(
            backend.call("engine.commands", json::Value{{"filter", copy_or(arguments, "filter", nullptr)}}));
    if (name == "execute")
        return outcome_result(run_command(backend, arguments.at("command").get_ref<const std::string&>(),
                                          copy_or(arguments, "params", json::Value::object())));
    if (name == "batch")
        return run_batch_tool(backend, arguments);
    if (name == "inspect_session")
        return outcome_result(
            backend.call("session.inspect", json::Value{{"detail", copy_or(arguments, "detail", nullptr)}}));
    for (const CommandTool& t : kCommandTools)
        if (name == t.tool)
            return outcome_result(run_command(backend, t.command, arguments));
    if (name == "parity")
        return outcome_result(backend.call("engine.parity", json::Value::object()));
    if (name == "screenshot")
        return screenshot_tool(backend, arguments);
    if (name == "ui_inspect")
        return outcome_result(backend.call("ui.inspect", json::Value::object()));
    if (name == "ui_set")
        return outcome_result(backend.call("ui.set", copy_or(arguments, "state", json::Value::object())));
    for (const UiTool& t : kUiTools)
        if (name == t.tool)
            return outcome_result(backend.call(t.method, arguments));
    return error_result(fmt::format("unknown tool `{}`", model::shown_name(name)));
}

namespace {

std::optional<json::Value> answer_message(AutomationBackend& backend, const json::Value& message);

} // namespace

// A request that meets a failed allocation is answered with the system's
// words for it, and the server goes on: what the backend held for it is let
// go, and the engine is as it was before the request.
std::optional<json::Value> handle_message(AutomationBackend& backend, const json::Value& message) {
    try {
        return answer_message(backend, message);
    } catch (const std::bad_alloc&) {
        const json::Value* id = message.is_object() ? member(message, "id") : nullptr;
        return error_reply(id ? *id : json::Value(nullptr), kInternalError, std::strerror(ENOMEM));
    }
}

namespace {

std::optional<json::Value> answer_message(AutomationBackend& backend, const json::Value& message) {
    if (!message.is_object())
        return error_reply(nullptr, kInvalidRequest, "invalid request");
    auto id = message.find("id");
    if (id == message.end())
        return std::nullopt;
    const json::Value* method = member(message, "method");
    std::string_view name;
    if (method && method->is_string())
        name = method->get_ref<const std::string&>();
    if (name.empty())
        return error_reply(*id, kInvalidRequest, "invalid request");
    auto outcome = run_method(backend, name, copy_or(message, "params", json::Value::object()));
    if (!outcome)
        return error_reply(*id, kMethodNotFound,
                           fmt::format("method not found: {}", model::shown_name(name)));
    if (!*outcome)
        return error_reply(*id, outcome->error().code, std::move(outcome->error().message));
    return success_reply(*id, std::move(**outcome));
}

} // namespace

std::vector<json::Value> handle_batch(AutomationBackend& backend, const json::Value& elements) {
    std::vector<json::Value> replies;
    for (const json::Value& element : elements)
        if (auto reply = handle_message(backend, element))
            replies.push_back(std::move(*reply));
    return replies;
}

namespace {

// The reply stream of one line. Once a write fails nothing more is written,
// and the error of that write is kept for the caller.
class ReplyOut {
public:
    explicit ReplyOut(std::ostream& out) : out_(out) {}

    void put(std::string_view text) {
        if (failed_)
            return;
        errno = 0;
        out_ << text;
        if (!out_) {
            failed_ = true;
            error_ = errno;
        }
    }
    // A reply too large to put in text in the memory there is becomes the
    // error of its request.
    void put_reply(const json::Value& reply) {
        std::string text;
        try {
            text = json::dump_compact(reply);
        } catch (const std::bad_alloc&) {
            const json::Value* id = reply.is_object() ? member(reply, "id") : nullptr;
            text = json::dump_compact(
                error_reply(id ? *id : json::Value(nullptr), kInternalError, std::strerror(ENOMEM)));
        }
        put(text);
    }

    bool failed() const { return failed_; }
    int error() const { return error_; }

private:
    std::ostream& out_;
    bool failed_ = false;
    int error_ = 0;
};

// The elements of a batch, handled in order as they are read, each reply
// written before the next element is read. The line has been checked whole
// first: a fault anywhere in it is one parse error, and no element runs.
class BatchReply {
public:
    BatchReply(AutomationBackend& backend, ReplyOut& out) : backend_(backend), out_(out) {}

    void add(const json::Value& element) {
        ++elements_;
        if (auto reply = handle_message(backend_, element)) {
            out_.put(opened_ ? "," : "[");
            opened_ = true;
            out_.put_reply(*reply);
        }
    }

    // Once every element is read; false when nothing is written (every
    // element was a notification).
    bool finish() {
        if (elements_ == 0) {
            out_.put_reply(error_reply(nullptr, kInvalidRequest, "invalid request: empty batch"));
            return true;
        }
        if (opened_)
            out_.put("]");
        return opened_;
    }

private:
    AutomationBackend& backend_;
    ReplyOut& out_;
    std::size_t elements_ = 0;
    bool opened_ = false;
};

void put_parse_error(ReplyOut& out, const json::ParseError& error) {
    out.put_reply(error_reply(nullptr, kParseError, "parse error: " + error.message()));
}

// A stray byte from a broken client is answered like any unreadable line:
// ending the server there would throw away the agent's unsaved session.
void put_utf8_error(ReplyOut& out, std::uint64_t bad) {
    out.put_reply(error_reply(
        nullptr, kParseError,
        fmt::format("parse error: stream did not contain valid UTF-8 at line 1 column {}", bad + 1)));
}

bool write_batch_reply(AutomationBackend& backend, std::string_view line, ReplyOut& out) {
    BatchReply batch(backend, out);
    auto read = json::for_each_element(line, [&](json::Value element) { batch.add(element); });
    if (!read) {
        put_parse_error(out, read.error());
        return true;
    }
    return batch.finish();
}

// The reply to one line, without its line feed; false when nothing is written.
bool write_reply(AutomationBackend& backend, std::string_view line, ReplyOut& out) {
    if (text::trim(line).empty())
        return false;
    if (std::size_t bad = text::invalid_utf8_at(line); bad != std::string_view::npos) {
        put_utf8_error(out, bad);
        return true;
    }
    if (const auto first = line.find_first_not_of(" \t\r\n");
        first != std::string_view::npos && line[first] == '[')
        return write_batch_reply(backend, line, out);
    auto parsed = json::parse(line);
    if (!parsed) {
        put_parse_error(out, parsed.error());
        return true;
    }
    auto reply = handle_message(backend, *parsed);
    if (!reply)
        return false;
    out.put_reply(*reply);
    return true;
}

// The bytes a line held in a file is read by.
constexpr std::size_t kFilePiece = std::size_t{1} << 16;

// Reads `n` bytes of the file at `offset`: 0, or the error (a file shorter
// than that gives EIO).
int read_exactly(int fd, char* to, std::size_t n, std::uint64_t offset) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : EIO;
        to += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 0;
}

// The reply to a line held in a file, which write_reply gives the same bytes
// held whole; the error (errno) when reading the file fails.
Result<bool, int> write_file_reply(AutomationBackend& backend, json::FileText line, ReplyOut& out) {
    text::LineScan scan;
    std::vector<char> piece(kFilePiece + 4);
    std::size_t held = 0; // bytes after those scanned, carried to the next piece
    while (scan.read < line.length && scan.invalid_at == text::LineScan::kValid) {
        const std::uint64_t from = scan.read + held;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kFilePiece, line.length - from));
        if (const int e = read_exactly(line.fd, piece.data() + held, n, from); e != 0)
            return err(e);
        held += n;
        const std::size_t used = scan.scan({piece.data(), held}, from + n == line.length);
        std::memmove(piece.data(), piece.data() + used, held - used);
        held -= used;
    }
    if (scan.blank)
        return false;
    if (scan.invalid_at != text::LineScan::kValid) {
        put_utf8_error(out, scan.invalid_at);
        return true;
    }
    BatchReply batch(backend, out);
    auto read = json::for_each_element(line, [&](json::Value element) { batch.add(element); });
    if (!read) {
        if (read.error().read_error != 0)
            return err(read.error().read_error);
        put_parse_error(out, read.error().parse);
        return true;
    }
    if (!*read)
        return batch.finish();
    auto reply = handle_message(backend, **read);
    if (!reply)
        return false;
    out.put_reply(*reply);
    return true;
}

} // namespace

std::optional<std::string> handle_line(AutomationBackend& backend, std::string_view line) {
    std::ostringstream text;
    ReplyOut out(text);
    if (!write_reply(backend, line, out))
        return std::nullopt;
    return std::move(text).str();
}

namespace {

// A request line longer than this is answered with a parse error and not held:
// room for the largest plug-in state in base64 and 1 MiB of message around it.
constexpr std::size_t kMaxRequestLine = model::kMaxBase64Chars + (std::size_t{1} << 20);

enum class LineRead : std::uint8_t { Line, TooLong, End, Bad };

// The most bytes of a request line held in memory; the rest of a longer line
// waits in a temporary file. VELMORA_TEST_MCP_HELD_LINE, a count of bytes,
// sets another limit, for tests of the lines held in a file.
std::size_t held_line_limit() {
    constexpr std::size_t kHeldLine = std::size_t{8} << 20;
    const char* set = std::getenv("VELMORA_TEST_MCP_HELD_LINE");
    if (set == nullptr)
        return kHeldLine;
    const std::string_view text(set);
    std::size_t limit = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    return ec == std::errc() && end == text.data() + text.size() ? limit : kHeldLine;
}

// One request line as it is read: held in memory up to a limit, and beyond
// it written, as it comes, to a temporary file without a name. Where no such
// file can be made or written, the line is held in memory whole.
class RequestLine {
public:
    explicit RequestLine(std::size_t held_limit) : held_limit_(held_limit) {}
    ~RequestLine() { clear(); }
    RequestLine(const RequestLine&) = delete;
    RequestLine& operator=(const RequestLine&) = delete;

    void clear() {
        text_.clear();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        size_ = 0;
        in_file_ = 0;
        held_only_ = false;
        lost_ = 0;
    }

    void append(const char* bytes, std::size_t n) {
        if (n == 0)
            return;
        size_ += n;
        last_ = bytes[n - 1];
        if (text_.size() + n > held_limit_ && !held_only_) {
            if (fd_ < 0) {
                std::error_code ec;
                const auto folder = std::filesystem::temp_directory_path(ec);
                fd_ = ec ? -1 : platform::scratch_file(folder, "velmora-request");
                held_only_ = fd_ < 0;
            }
            if (fd_ >= 0 && !write_out())
                take_back();
        }
        // Grown by doubling only up to the limit.
        if (!held_only_ && text_.capacity() < text_.size() + n)
            text_.reserve(std::max(text_.size() + n, std::min(text_.capacity() * 2, held_limit_)));
        text_.append(bytes, n);
    }

    // The line is read whole: what is held goes to the file when there is
    // one. False when the line was lost (lost() tells why).
    bool finish() {
        if (fd_ >= 0 && !text_.empty() && !write_out())
            take_back();
        return lost_ == 0;
    }
    int lost() const { return lost_; }

    std::uint64_t size() const { return size_; }
    char back() const { return last_; }
    void pop_back() {
        --size_;
        if (fd_ < 0)
            text_.pop_back();
    }

    bool in_file() const { return fd_ >= 0; }
    std::string_view text() const { return text_; }
    json::FileText file() const { return {fd_, size_}; }

private:
    bool write_out() {
        std::size_t done = 0;
        while (done < text_.size()) {
            const ssize_t n = ::write(fd_, text_.data() + done, text_.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        in_file_ += done;
        text_.clear();
        return true;
    }

    // Writing the file failed (a full disk): the line is held in memory
    // after all, what went to the file read back before what is held.
    void take_back() {
        std::string whole(static_cast<std::size_t>(in_file_), '\0');
        lost_ = read_exactly(fd_, whole.data(), whole.size(), 0);
        whole += text_;
        text_ = std::move(whole);
        ::close(fd_);
        fd_ = -1;
        held_only_ = true;
    }

    std::size_t held_limit_;
    std::string text_;
    int fd_ = -1;
    std::uint64_t size_ = 0;    // bytes of the line, held and in the file
    std::uint64_t in_file_ = 0; // bytes written to the file
    char last_ = 0;
    bool held_only_ = false;
    int lost_ = 0;
};

// The next line without its line feed, kept only up to `cap` bytes; the rest
// of a longer line is read and dropped.
LineRead read_request_line(std::istream& in, RequestLine& line, std::size_t cap) {
    line.clear();
    bool any = false;
    bool too_long = false;
    char buf[8192];
    while (true) {
        in.getline(buf, sizeof buf);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad())
            return LineRead::Bad;
        const bool full = in.fail() && !in.eof(); // the buffer filled before a line feed
        const bool ended = in.eof();
        const std::size_t kept = full || ended ? got : got - 1; // the line feed is not kept
        any = any || got > 0;
        if (too_long || line.size() + kept > cap)
            too_long = true;
        else
            line.append(buf, kept);
        if (full) {
            in.clear();
            continue;
        }
        if (ended && !any)
            return LineRead::End;
        if (too_long) {
            line.clear();
            return LineRead::TooLong;
        }
        if (!line.finish()) {
            errno = line.lost();
            return LineRead::Bad;
        }
        return LineRead::Line;
    }
}

} // namespace

Result<void, ServeError> serve(AutomationBackend& backend, std::istream& in, std::ostream& out) {
    RequestLine line(held_line_limit());
    while (true) {
        errno = 0;
        const LineRead read = read_request_line(in, line, kMaxRequestLine);
        if (read == LineRead::Bad)
            return err(ServeError{ServeError::Kind::Read, errno});
        if (read == LineRead::End)
            return {};
        ReplyOut reply(out);
        bool written = true;
        if (read == LineRead::TooLong) {
            reply.put_reply(
                error_reply(nullptr, kParseError,
                            fmt::format("parse error: request longer than {} bytes", kMaxRequestLine)));
        } else {
            // A carriage return goes only with the line feed it precedes.
            if (!in.eof() && line.size() > 0 && line.back() == '\r')
                line.pop_back();
            if (line.in_file()) {
                auto answered = write_file_reply(backend, line.file(), reply);
                if (!answered)
                    return err(ServeError{ServeError::Kind::Read, answered.error()});
                written = *answered;
            } else {
                written = write_reply(backend, line.text(), reply);
            }
        }
        // A line's file is given back before the next line is awaited.
        line.clear();
        if (!written)
            continue;
        reply.put("\n");
        errno = 0;
        out.flush();
        if (reply.failed() || !out)
            return err(ServeError{ServeError::Kind::Write, reply.failed() ? reply.error() : errno});
    }
}

} // namespace velmora::automation::mcp
