// The command line of velmora-cli, declared on CLI11.

#include "cli.h"
#include "version.h"

#include <velmora/audio_io/audio_info.h>
#include <velmora/audio_io/write.h>
#include <velmora/automation/frontend.h>
#include <velmora/model/input_file.h>
#include <velmora/model/json_text.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace velmora::cli {
namespace {

// Built on the first call and kept for the life of the process, so the reference stays valid.
const std::string& version_text() {
    static const std::string text = fmt::format("{} ({} {})", kVersion, kOsName, kArchName);
    return text;
}

// The separator goes in front of each item but the first, so an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty())
            out += ", ";
        out += s;
    }
    return out;
}

// Taken from what audio_io reports, so the help texts follow the formats it can read, with no
// second list to keep in step.
const std::string& read_list() {
    static const std::string s = "(" + joined(audio_io::read_extensions()) + ")";
    return s;
}
const std::string& write_list() {
    static const std::string s = "(" + joined(audio_io::write_extensions()) + ")";
    return s;
}

constexpr const char* kEmptyTime = "expected seconds (12.5) or a time string, not an empty value";
constexpr const char* kNotFinite = "expected a finite number of seconds";
constexpr const char* kEmptyCommandId =
    "expected a command id, optionally followed by `=` and JSON parameters";

// The reasons of a refused value travel as exceptions inside the parser,
// which frames them as invalid values of the option.
struct Refusal {
    // The part after the last colon of the message; reading puts the value and the option's name
    // before it. This type derives from no exception class, so the handlers for CLI errors do not
    // catch it: a reader must run inside reading or under a handler of its own, as the --port case
    // does.
    std::string reason;
};

Json read_json(const std::string& text) {
    auto v = json::parse(text);
    if (!v)
        throw Refusal{"bad JSON: " + v.error().message()};
    return std::move(*v);
}

// A value that is a number from end to end becomes Seconds; anything else is kept as Text, unread,
// for later code to judge. So "12.5" gives 12.5 seconds, "1:30" stays text because the number
// stops at the colon, and "inf" is refused as not finite. A negative number passes as Seconds.
TimeArg read_time(const std::string& value) {
    if (value.empty())
        throw Refusal{kEmptyTime};
    // A whole-value float in the standard form, words for infinity and NaN included.
    double d = 0.0;
    const char* first = value.data();
    const char* last = value.data() + value.size();
    // A lone "+" leaves nothing to read; the first != last test below then sends it on as text.
    if (*first == '+')
        ++first; // from_chars takes no plus sign
    auto [ptr, ec] = std::from_chars(first, last, d);
    if (ptr == last && (ec == std::errc() || ec == std::errc::result_out_of_range) && first != last) {
        // from_chars leaves the number alone when it is out of range: strtod,
        // on the text it has just vouched for, tells a number too large for a
        // double (refused as the infinity it becomes) from one too small,
        // which is the nearest value a double holds.
        if (ec == std::errc::result_out_of_range)
            d = std::strtod(value.c_str(), nullptr);
        // Both ways of getting an infinity end here: the word "inf", and "1e999" through strtod.
        // "1e-999" has become zero by now and is accepted.
        if (!std::isfinite(d))
            throw Refusal{kNotFinite};
        return TimeArg{TimeArg::Kind::Seconds, d, {}};
    }
    return TimeArg{TimeArg::Kind::Text, 0.0, value};
}

// The split is at the first `=`, so later ones belong to the JSON: `a.b={"k":"x=y"}` gives the id
// a.b and the whole object as parameters. Without an `=` the parameters keep the value CommandArg
// starts with.
CommandArg read_command(const std::string& value) {
    CommandArg c;
    auto eq = value.find('=');
    if (eq == std::string::npos) {
        c.id = value;
    } else {
        // So `={}` is refused for its missing id, but `={` for its bad JSON.
        c.params = read_json(value.substr(eq + 1)); // the JSON is read before the id is checked
        c.id = value.substr(0, eq);
    }
    if (c.id.empty())
        throw Refusal{kEmptyCommandId};
    return c;
}

// Takes decimal digits with at most one plus sign before them: "+48000" gives 48000, while "-1"
// and "48k" are refused for a character that is no digit.
std::uint32_t read_u32(const std::string& value) {
    std::string_view v = value;
    if (!v.empty() && v[0] == '+')
        v.remove_prefix(1);
    if (v.empty())
        throw Refusal{"cannot parse integer from empty string"};
    // Wider than the result, so the next step cannot wrap before the check: acc is at most
    // 4294967295 when it is multiplied, which gives at most 42949672959.
    std::uint64_t acc = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            throw Refusal{"invalid digit found in string"};
    }
    // A second pass, after every character is known to be a digit, so a long value with a letter
    // at its end is refused for the letter and not for its size. "4294967295" passes, "4294967296"
    // does not.
    for (char c : v) {
        acc = acc * 10 + static_cast<std::uint64_t>(c - '0');
        if (acc > 0xFFFFFFFFull)
            throw Refusal{"number too large to fit in target type"};
    }
    return static_cast<std::uint32_t>(acc);
}

// The rates a session takes: a conversion to any other is a mistake (0 Hz)
// or costs gigabytes of output for seconds of input.
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 768000;

// Both ends are allowed: 8000 and 768000 pass, 7999 does not. Text that is no number is refused by
// read_u32 with its own reason before the range is looked at.
std::uint32_t read_rate(const std::string& value) {
    const std::uint32_t rate = read_u32(value);
    if (rate < kMinRate || rate > kMaxRate)
        throw Refusal{fmt::format("expected a sample rate of {} to {} Hz", kMinRate, kMaxRate)};
    return rate;
}

ControlTarget read_target(const std::string& value) {
    auto t = ControlTarget::parse(value);
    if (!t)
        throw Refusal{"expected a port, 0-65535, or host:port"};
    return *t;
}

// Runs a reader over an option's values, turning a refusal into the parser's
// invalid-value error that names the option as usage shows it.
template <class F> auto reading(const CLI::Option* opt, const std::string& value, F&& reader) {
    // The exception thrown here leaves the branch of parse_once that is at work and lands in its
    // last handler, which adds the usage line of the subcommand. Built from one string, it keeps
    // the message as written.
    try {
        return reader(value);
    } catch (const Refusal& r) {
        std::string shown = opt->get_name(false, true);
        throw CLI::ValidationError(
            fmt::format("invalid value '{}' for '{}': {}", model::shown_name(value), shown, r.reason));
    }
}

// The options hold references to the strings and flags below and write into them during the parse,
// so the object must stay where it is until the values have been read. parse_once makes a new one
// for each parse, so nothing carries over from an earlier attempt.
struct Declared {
    CLI::App app{"velmora-cli: Velmora without a window", "velmora-cli"};
    // The subcommands belong to app; these pointers serve to ask, after the parse, which one was
    // given.
    CLI::App* info = nullptr;
    CLI::App* convert = nullptr;
    CLI::App* run = nullptr;
    CLI::App* script = nullptr;
    CLI::App* commands = nullptr;
    CLI::App* describe = nullptr;
    CLI::App* app_cmd = nullptr;
    CLI::App* mcp = nullptr;
    CLI::App* parity = nullptr;
    CLI::App* plugins = nullptr;
    CLI::App* help = nullptr;

    // Raw values, read by the program's own readers after parsing.
    std::string info_file;
    bool info_compact = false;

    // The depth starts as "24", which is what convert uses when --bit-depth is not given. The rate
    // is kept as text so that read_rate can refuse it in its own words.
    std::string conv_in, conv_out, conv_depth = "24", conv_rate;
    bool conv_normalize = false, conv_dither = false, conv_no_dither = false, conv_in_place = false;
    CLI::Option* conv_rate_opt = nullptr;

    // The options run and script have in common. Each has its own Engine, so the two registrations
    // write to separate values.
    struct Engine {
        std::string input, bounce, start, end, save;
        bool demo = false, inspect = false, compact = false, in_place = false;
        // Kept to ask count(): an option given with an empty value is not the same as one left
        // out, and the strings alone cannot tell the two apart.
        CLI::Option *input_opt = nullptr, *bounce_opt = nullptr, *start_opt = nullptr, *end_opt = nullptr,
                    *save_opt = nullptr;
    };
    Engine run_engine, script_engine;
    std::vector<std::string> run_cmds;
    CLI::Option* run_cmd_opt = nullptr;
    std::string script_file;
    bool script_keep_going = false;

    std::string commands_filter;
    CLI::Option* commands_filter_opt = nullptr;
    std::string describe_id;
    bool describe_compact = false;

    // Stays empty when neither the flag nor the environment gives a port; the default is put in
    // after the parse.
    std::string app_port, app_method, app_json;
    CLI::Option *app_port_opt = nullptr, *app_json_opt = nullptr;
    bool app_compact = false;

    std::string mcp_connect;
    CLI::Option* mcp_connect_opt = nullptr;
    bool mcp_demo = false;
    std::vector<std::string> mcp_read_roots, mcp_write_roots;

    std::string parity_write;
    CLI::Option* parity_write_opt = nullptr;

    std::string help_topic;

    Declared();
    void engine_options(CLI::App* sub, Engine& e);
};

// Registers the shared options on `sub`, bound to `e`. The parser itself enforces the ties between
// them, so by the time parse_once reads the values, --demo never comes with --in, nor --start or
// --end without --bounce.
void Declared::engine_options(CLI::App* sub, Engine& e) {
    e.input_opt = sub->add_option("--in", e.input, "Open this session first")
                      ->option_text("<S.vmra>")
                      ->group("EngineArgs");
    auto demo = sub->add_flag("--demo,--sample", e.demo, "Start from the demo session")->group("EngineArgs");
    // The exclusion works both ways, whichever flag comes first.
    demo->excludes(e.input_opt);
    e.bounce_opt =
        sub->add_option("--bounce", e.bounce,
                        "Bounce the mix to this file at the end; without --start and --end, the whole "
                        "session")
            ->option_text("<OUT>")
            ->group("EngineArgs");
    e.start_opt =
        sub->add_option("--start", e.start, "Where the bounce starts: seconds (12.5) or a time string")
            ->option_text("<T>")
            ->needs(e.bounce_opt)
            ->group("EngineArgs");
    e.end_opt = sub->add_option("--end", e.end, "Where the bounce ends: seconds (12.5) or a time string")
                    ->option_text("<T>")
                    ->needs(e.bounce_opt)
                    ->group("EngineArgs");
    e.save_opt = sub->add_option("--save", e.save, "Save the session to this file at the end, replacing it")
                     ->option_text("<S.vmra>")
                     ->group("EngineArgs");
    auto inspect =
        sub->add_flag("--inspect", e.inspect, "Print the session as JSON at the end")->group("EngineArgs");
    // Refused without --inspect, as the commands' own results are on one line in any case.
    sub->add_flag("--compact", e.compact, "Print the --inspect JSON on one line instead of pretty-printed")
        ->needs(inspect)
        ->group("EngineArgs");
    // Gives permission and replaces nothing by itself; check_outputs is handed the flag with the
    // other engine arguments once the parse is over.
    sub->add_flag("--in-place", e.in_place, "Allow a --save that is the --in session, replacing the original")
        ->needs(e.input_opt)
        ->group("EngineArgs");
}

// What positions, ticks, gains and automation values are counted in is said
// once, in the README.
constexpr std::string_view kUnitsPointer =
    "The units of positions (samples, seconds, time texts), MIDI ticks and gains: \"Units\" in README.md.";

Declared::Declared() {
    app.set_version_flag("-V,--version", "velmora-cli " + version_text());
    // Exactly one subcommand, so one branch of parse_once applies and a bare call is an error.
    app.require_subcommand(1);
    // Options after the subcommand's name are looked up in that subcommand alone, so -V works
    // before the name and not after it.
    app.fallthrough(false);
    app.footer(std::string(kUnitsPointer));

    info = app.add_subcommand("info", "Print an audio file's format as JSON, or a .vmra session's summary");
    info->add_option("FILE", info_file, "An audio file " + read_list() + " or a .vmra session")
        ->required()
        ->group("InfoArgs");
    info->add_flag("--compact", info_compact,
                   "One line of JSON instead of pretty-printed (a .vmra summary is text and ignores it)")
        ->group("InfoArgs");

    convert =
        app.add_subcommand("convert", "Convert an audio file: resample, change the bit depth, normalize");
    convert->footer(
        "Dithers only when the output loses resolution, unless --dither or --no-dither says otherwise.");
    convert->add_option("IN", conv_in, "The audio file to read " + read_list())
        ->required()
        ->group("ConvertArgs");
    convert
        ->add_option("OUT", conv_out,
                     "The audio file to write; its extension picks the format " + write_list())
        ->required()
        ->group("ConvertArgs");
    // "32" is accepted though the usage does not show it, and ends as the same float depth as
    // "32f".
    convert->add_option("--bit-depth", conv_depth, "The output's bit depth")
        ->option_text("<16|24|32f>")
        ->check(CLI::IsMember({"16", "24", "32f", "32"}))
        ->group("ConvertArgs");
    // The parser takes any text here; the range is checked by read_rate after the parse.
    conv_rate_opt = convert->add_option("--rate", conv_rate, "Resample to this sample rate")
                        ->option_text("<HZ>")
                        ->group("ConvertArgs");
    convert->add_flag("--normalize", conv_normalize, "Normalize the peak to -0.1 dBFS")->group("ConvertArgs");
    auto dither = convert->add_flag("--dither", conv_dither, "Always dither")->group("ConvertArgs");
    auto no_dither = convert->add_flag("--no-dither", conv_no_dither, "Never dither")->group("ConvertArgs");
    dither->excludes(no_dither);
    convert
        ->add_flag("--in-place", conv_in_place,
                   "Allow an <OUT> that is the <IN> file, replacing the original")
        ->group("ConvertArgs");

    run = app.add_subcommand("run", "Run engine commands on a new, demo or saved session");
    run->footer(
        "Prints each command's JSON result on one line, then bounces, saves and inspects, in that order. "
        "The --inspect JSON is pretty-printed unless --compact is given. A plug-in module is first tried "
        "in a scan process: one that does not answer within 30 seconds is left out. A bounce looks for the "
        "plug-ins its session names for at most 2 minutes, and fails, naming the plug-in, when modules "
        "that might hold it were not scanned by then. " +
        std::string(kUnitsPointer));
    // A vector option would by default take several values after one flag. With extra arguments
    // off, each --cmd takes one, and what follows is parsed on its own; all occurrences are kept,
    // in the order given.
    run_cmd_opt =
        run->add_option("--cmd", run_cmds,
                        "An engine command, with its JSON parameters after `=` (default {}); repeat for "
                        "several, run in order")
            ->option_text("<ID[=JSON]>")
            ->allow_extra_args(false)
            ->take_all()
            ->group("RunArgs");
    run_cmd_opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    engine_options(run, run_engine);

    script = app.add_subcommand("script", "Run a file of engine commands, one `ID JSON` per line");
    script->footer("Blank lines and lines starting with # are skipped. A failing line stops the script "
                   "unless --keep-going is given. " +
                   std::string(kUnitsPointer));
    script->add_option("FILE", script_file, "The script to run")->required()->group("ScriptArgs");
    script
        ->add_flag(
            "--keep-going", script_keep_going,
            "Continue after command errors and finish requested output, then exit nonzero if any command "
            "failed. Malformed JSON stops immediately")
        ->group("ScriptArgs");
    engine_options(script, script_engine);

    commands = app.add_subcommand("commands", "List the engine commands");
    // Not required: without it the filter stays unset. An empty one is refused in parse_once.
    commands_filter_opt =
        commands
            ->add_option("FILTER", commands_filter,
                         "Only the commands whose id, or label in any case, contains this text")
            ->group("CommandsArgs");

    describe = app.add_subcommand("describe", "Print one engine command's details as JSON");
    // required() asks for an argument but would accept an empty one; the validator refuses that. A
    // validator returns the error text, and an empty text means that the value is good.
    describe->add_option("ID", describe_id, "The command's id, such as file.bounce_mix")
        ->required()
        ->check(
            CLI::Validator([](std::string& v) { return v.empty() ? std::string("a value is required") : ""; },
                           "", "non-empty"))
        ->group("DescribeArgs");
    describe->add_flag("--compact", describe_compact, "One line of JSON instead of pretty-printed")
        ->group("DescribeArgs");

    app_cmd = app.add_subcommand("app", "Call a running app's control channel");
    // Default-made, so the footer quotes the limits that automation itself starts with and need
    // not be edited when they change. The receive limit is counted in milliseconds and shown in
    // whole seconds: 30000 would read as 30.
    const automation::ControlTimeouts limits;
    app_cmd->footer(fmt::format(
        "A dotted engine command id is shorthand for engine.execute; the control methods (session.inspect, "
        "ui.screenshot, \u2026) stay methods. Prints the reply as JSON.\n"
        "Gives each connection attempt {} ms and waits at most {} s in all for the reply. When the "
        "connection closes before the reply, a read-only method is sent once more within those {} s; any "
        "other method is not repeated.",
        limits.connect.count(), limits.receive.count() / 1000, limits.receive.count() / 1000));
    // The parser takes the value from the variable when the flag is absent. default_str only shows
    // 7979 in the help and stores nothing, so parse_once has to supply that port itself.
    app_port_opt = app_cmd->add_option("--port", app_port, "The app's control port or host:port")
                       ->option_text("<P>")
                       ->envname("VELMORA_CONTROL_PORT")
                       ->default_str("7979")
                       ->group("ControlClientArgs");
    app_cmd->add_option("METHOD", app_method, "A control method or engine command id")
        ->required()
        ->check(
            CLI::Validator([](std::string& v) { return v.empty() ? std::string("a value is required") : ""; },
                           "", "non-empty"))
        ->group("AppArgs");
    // Checked as JSON only after the parse, by read_json, so that a mistake is reported with the
    // parser's reason.
    app_json_opt =
        app_cmd->add_option("JSON", app_json, "Its parameters as JSON [default: {}]")->group("AppArgs");
    app_cmd->add_flag("--compact", app_compact, "One line of JSON instead of pretty-printed")
        ->group("AppArgs");

    mcp = app.add_subcommand("mcp", "Serve MCP on stdin and stdout");
    mcp->footer(
        "The automation roots confine every file the agent's commands read (open, import, presets) and write "
        "(save, bounce, export) to those folders, links followed. Each root flag may be given more than "
        "once, a "
        "path inside any of its folders being allowed, and a kind left out grants none of its access. The "
        "roots "
        "confine the in-process server, so they, like --demo, conflict with --connect. " +
        std::string(kUnitsPointer));
    mcp_connect_opt =
        mcp->add_option("--connect", mcp_connect,
                        "Serve a running app's control channel at this port or host:port instead of "
                        "an in-process engine; conflicts with --demo, which starts only that engine")
            ->option_text("<PORT>")
            ->group("McpArgs");
    auto mcp_demo_opt = mcp->add_flag("--demo", mcp_demo, "Start the in-process engine from the demo session")
                            ->group("McpArgs");
    auto rr = mcp->add_option("--automation-read-root", mcp_read_roots,
                              "A folder the agent's commands may read from; repeat for several")
                  ->option_text("<DIR>")
                  ->group("AutomationArgs");
    auto wr = mcp->add_option("--automation-write-root", mcp_write_roots,
                              "A folder the agent's commands may write to; repeat for several")
                  ->option_text("<DIR>")
                  ->group("AutomationArgs");
    // One folder for each flag, and every flag kept, as with --cmd; a word after the folder is not
    // taken for a second one.
    rr->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
    wr->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false);
    // These hold in both directions, so --demo or a root before --connect is refused as well.
    mcp_connect_opt->excludes(mcp_demo_opt)->excludes(rr)->excludes(wr);

    parity = app.add_subcommand("parity", "Print the parity report (markdown)");
    parity_write_opt = parity->add_option("--write", parity_write, "Write the report to this file instead")
                           ->option_text("<PATH>")
                           ->group("ParityArgs");

    plugins = app.add_subcommand("plugins", "List the built-in plugins");

    // An ordinary subcommand with an optional topic, so it meets the demand for one subcommand;
    // parse_once answers it before any other.
    help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("COMMAND", help_topic, "The subcommand whose help to print");
}

// In spite of its name, exit ends nothing: it writes help and version text to the first stream and
// errors to the second, and returns a code, which is not used here. Joining the streams serves
// both cases.
std::string render_error(const CLI::App& app, const CLI::Error& e) {
    std::ostringstream out, err;
    app.exit(e, out, err);
    return out.str() + err.str();
}

} // namespace

namespace {

// Parses the arguments once, then turns the raw values into a Cli. The flag in an ArgFailure is
// true when its text is help or a version that was asked for, and false for an error. *help_shown
// is set here but not cleared, so the caller must start it at false.
std::variant<Cli, ArgFailure> parse_once(const std::vector<std::string>& args, bool* help_shown) {
    Declared d;
    // CLI11 takes its vector from the back, so the arguments go in reversed: {"info", "a.wav"}
    // becomes {"a.wav", "info"}. The program's own name must not be among them.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        // CallForHelp and CallForVersion derive from ParseError, so their handlers must come
        // before the one for it.
        d.app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        // After "--" a help flag is a plain value, which no subcommand here takes.
        bool before_separator = false;
        // `info --help` stops at the flag and shows the help; `info -- --help` meets the separator
        // first and is answered as an unexpected argument.
        for (const auto& a : args) {
            if (a == "--")
                break;
            if (a == "-h" || a == "--help")
                before_separator = true;
        }
        if (!before_separator) {
            return ArgFailure{false,
                              "error: unexpected argument found after '--'\n\nFor more information, try "
                              "'--help'.\n"};
        }
        *help_shown = true;
        return ArgFailure{true, render_error(d.app, e)};
    } catch (const CLI::CallForVersion& e) {
        *help_shown = true;
        return ArgFailure{true, render_error(d.app, e)};
    } catch (const CLI::ParseError& e) {
        // *help_shown stays as it was, which lets try_parse look for a help flag among the
        // arguments that failed.
        return ArgFailure{false, render_error(d.app, e)};
    }

    // The help subcommand shows the named subcommand's help, or the program's.
    if (d.help->parsed()) {
        *help_shown = true;
        if (!d.help_topic.empty()) {
            try {
                // Throws a CLI::Error for an unknown name. *help_shown is set by then, so
                // try_parse returns that error without a second attempt.
                return ArgFailure{true, d.app.get_subcommand(d.help_topic)->help()};
            } catch (const CLI::Error&) {
                return ArgFailure{false, fmt::format("error: unrecognized subcommand '{}'\n",
                                                     model::shown_name(d.help_topic))};
            }
        }
        return ArgFailure{true, d.app.help()};
    }

    // Gives the errors found after the parse the usual shape: the message, the usage and a pointer
    // to --help.
    auto fail = [&](CLI::App* sub, const std::string& message) {
        // The message, the subcommand's usage line, and where to look further.
        std::string help = sub->help();
        std::string usage;
        auto at = help.find("Usage: ");
        if (at != std::string::npos) {
            auto end = help.find('\n', at);
            // 7 is the length of "Usage: ". From "Usage: info X" and a newline at 13, this takes
            // 13 - 0 - 7 = 6 characters, "info X", and the next step makes it "velmora-cli info
            // X". If the help has no such line, the usage stays empty.
            usage = help.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
            if (sub != &d.app && usage.rfind("velmora-cli", 0) != 0)
                usage = "velmora-cli " + usage;
        }
        return ArgFailure{
            false,
            fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage)};
    };

    // The parser has only stored text so far; here each branch reads it with the readers above. A
    // refused value leaves as a ValidationError, caught at the end of this block.
    try {
        if (d.info->parsed())
            return Cli{InfoArgs{d.info_file, d.info_compact}};
        if (d.convert->parsed()) {
            ConvertArgs c;
            c.input = d.conv_in;
            c.output = d.conv_out;
            // The last case stands for "32f" and "32": the check on the option has let no other
            // value through.
            c.bit_depth = d.conv_depth == "16"   ? BitDepthArg::Bits16
                          : d.conv_depth == "24" ? BitDepthArg::Bits24
                                                 : BitDepthArg::Float32;
            if (d.conv_rate_opt->count())
                c.rate = reading(d.conv_rate_opt, d.conv_rate, read_rate);
            c.normalize = d.conv_normalize;
            c.dither = d.conv_dither;
            c.no_dither = d.conv_no_dither;
            c.in_place = d.conv_in_place;
            // Found before any work starts, so the input is still whole when the call is refused.
            // The two placeholders in angle brackets are filled in as arguments, giving "<OUT>
            // a.wav is the <IN> file, which it would replace".
            if (!c.in_place && same_file(c.input, c.output)) {
                return fail(d.convert,
                            fmt::format("{} {} is the {}, which it would replace: choose another file, "
                                        "or pass --in-place",
                                        "<OUT>", c.output.string(), "<IN> file"));
            }
            return Cli{c};
        }
        // Copies an Engine's raw values into EngineArgs, leaving unset what was not given. It may
        // throw through reading, so it has to be called inside this try block.
        auto engine_args = [&](Declared::Engine& e) {
            EngineArgs a;
            if (e.input_opt->count())
                a.input = fs::path(e.input);
            a.demo = e.demo;
            if (e.bounce_opt->count())
                a.bounce = fs::path(e.bounce);
            // Asked by count, so `--start ""` reaches read_time and is refused there instead of
            // passing for an absent option.
            if (e.start_opt->count())
                a.start = reading(e.start_opt, e.start, read_time);
            if (e.end_opt->count())
                a.end = reading(e.end_opt, e.end, read_time);
            if (e.save_opt->count())
                a.save = fs::path(e.save);
            a.inspect = e.inspect;
            a.compact = e.compact;
            a.in_place = e.in_place;
            return a;
        };
        if (d.run->parsed()) {
            RunArgs r;
            // The order of the command line is kept, and the first bad command ends the parse,
            // before any command has run.
            for (const auto& v : d.run_cmds)
                r.cmd.push_back(reading(d.run_cmd_opt, v, read_command));
            r.engine = engine_args(d.run_engine);
            // A text coming back is the reason to refuse. run has no script file, hence nullopt
            // where script passes its own.
            if (auto conflict = check_outputs(r.engine, std::nullopt))
                return fail(d.run, *conflict);
            return Cli{r};
        }
        if (d.script->parsed()) {
            ScriptArgs s;
            s.file = d.script_file;
            s.keep_going = d.script_keep_going;
            s.engine = engine_args(d.script_engine);
            if (auto conflict = check_outputs(s.engine, s.file))
                return fail(d.script, *conflict);
            return Cli{s};
        }
        if (d.commands->parsed()) {
            CommandsArgs c;
            if (d.commands_filter_opt->count()) {
                // `commands ""` is an error here and does not count as a call without a filter.
                if (d.commands_filter.empty())
                    return fail(d.commands, "a value is required for 'FILTER'");
                c.filter = d.commands_filter;
            }
            return Cli{c};
        }
        if (d.describe->parsed())
            return Cli{DescribeArgs{d.describe_id, d.describe_compact}};
        if (d.app_cmd->parsed()) {
            AppArgs a;
            try {
                // A variable set to blanks counts as unset, so the default applies.
                bool from_env = true;
                // The option itself cannot tell where its value came from, since the parser fills
                // it from the variable too, so the arguments are searched for both spellings,
                // `--port 9000` and `--port=9000`.
                for (const auto& s : args)
                    if (s == "--port" || s.rfind("--port=", 0) == 0)
                        from_env = false;
                // Empty covers the case where neither the flag nor the variable gave a value. The
                // variable is looked at only when no flag was given, so a blank variable cannot
                // displace a port from the command line.
                const bool blank =
                    d.app_port.empty() || (from_env && automation::ignore_blank_env("VELMORA_CONTROL_PORT"));
                a.port = read_target(blank ? std::string("7979") : d.app_port);
            } catch (const Refusal& r) {
                // A bad value that came from the environment is reported against the variable.
                bool given = false;
                // Searched again because from_env ended with the try block. The Refusal is caught
                // here, and not through reading, since the name to blame depends on the source:
                // "abc" from the environment is reported for VELMORA_CONTROL_PORT, from the flag
                // for --port <P>.
                for (const auto& s : args)
                    if (s == "--port" || s.rfind("--port=", 0) == 0)
                        given = true;
                const std::string shown = given ? "--port <P>" : "VELMORA_CONTROL_PORT";
                return fail(d.app_cmd, fmt::format("invalid value '{}' for '{}': {}",
                                                   model::shown_name(d.app_port), shown, r.reason));
            }
            a.method = d.app_method;
            if (d.app_json_opt->count())
                a.json = reading(d.app_json_opt, d.app_json, read_json);
            a.compact = d.app_compact;
            return Cli{a};
        }
        if (d.mcp->parsed()) {
            McpArgs m;
            // No default port here: without --connect the target stays unset, and the in-process
            // engine is what the help promises.
            if (d.mcp_connect_opt->count())
                m.connect = reading(d.mcp_connect_opt, d.mcp_connect, read_target);
            m.demo = d.mcp_demo;
            for (const auto& p : d.mcp_read_roots)
                m.automation_read_root.emplace_back(p);
            for (const auto& p : d.mcp_write_roots)
                m.automation_write_root.emplace_back(p);
            return Cli{m};
        }
        if (d.parity->parsed()) {
            ParityArgs p;
            if (d.parity_write_opt->count())
                p.write = fs::path(d.parity_write);
            return Cli{p};
        }
        if (d.plugins->parsed())
            return Cli{PluginsArgs{}};
    } catch (const CLI::ValidationError& e) {
        // Picks the subcommand that was parsed, so the usage line shown is that of the command
        // whose value was refused.
        CLI::App* sub = d.app.get_subcommands().empty() ? &d.app : d.app.get_subcommands().front();
        return fail(sub, e.what());
    }
    // Each subcommand declared above has returned by now, and the parser refuses a call without
    // one; this keeps a result for a subcommand added without a branch.
    return ArgFailure{false, d.app.help()};
}

} // namespace

// Parses once and, if that fails with a help flag among the arguments, once more with the first
// argument and that flag alone. In this way `run --bad --help` shows the help of run and not the
// complaint about --bad.
std::variant<Cli, ArgFailure> try_parse(const std::vector<std::string>& args) {
    bool help_shown = false;
    auto first = parse_once(args, &help_shown);
    // A version request and a help topic, known or not, count as shown too, so their answer
    // stands.
    if (help_shown || std::holds_alternative<Cli>(first))
        return first;
    // A help flag anywhere before "--" shows the help of the subcommand named first.
    for (const auto& a : args) {
        if (a == "--")
            break;
        if ((a == "-h" || a == "--help") && !args.empty()) {
            bool shown = false;
            // Everything else is dropped, so a mistake among the other arguments cannot get in the
            // way of the help.
            auto second = parse_once({args.front(), a}, &shown);
            if (std::holds_alternative<ArgFailure>(second))
                return second;
            // The short form was taken as a valid call, so there is no help text to give and the
            // first error stands.
            return first;
        }
    }
    return first;
}

} // namespace velmora::cli
