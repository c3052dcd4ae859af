// The group and VCA commands: making, changing, switching and deleting groups, assigning tracks to a VCA
// master and folding a VCA into its members.

#include "commands/track/track_mixer.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::track::groups {
namespace {

using model::TrackKind;

// Both group and group_modify cut names to this limit, which they share with track_ops, so the two
// commands agree on the longest group name.
constexpr std::size_t kGroupNameChars = track_ops::kNameChars;

// The group `params.group` names: an unsigned id, or a name or letter (the
// first group matching either, in list order).
Result<Id, EngineError> find_group(const Session& session, const json::Value& params, std::string_view id) {
    const json::Value* v = args::get(params, "group");
    // A missing `group` falls through to the same error as a value that matches nothing.
    if (v != nullptr) {
        // Once the value reads as a non-negative number, only ids are compared. If no id matches,
        // the lookup fails and the name and letter branch is not tried.
        if (const std::optional<Id> wanted = args::non_negative(*v)) {
            for (const auto& g : session.groups)
                if (g.id == *wanted)
                    return g.id;
        } else if (v->is_string()) {
            // The comparison is exact, so case and spaces count. With a group named "b" ahead of
            // the group whose letter is "b", the text "b" finds the first of them.
            const auto& text = v->get_ref<const std::string&>();
            for (const auto& g : session.groups)
                if (g.name == text || g.letter == text)
                    return g.id;
        }
    }
    // `id` is the name of the calling command, so the error is reported under that command and not
    // under this helper.
    return err(EngineError::bad_params(id, "unknown `group`"));
}

// Returns the group for writing, or null when the id is not in the list. The pointer leads into
// the session's own list, so use it before groups are added or removed.
model::Group* group_by_id(Session& session, Id id) {
    // The search runs on a const view, and `mut` is called for the matching element alone, so
    // looking for a group does not ask for write access to the others.
    const auto& groups = std::as_const(session.groups);
    auto found =
        std::find_if(groups.begin(), groups.end(), [&](const model::Group& g) { return g.id == id; });
    return found == groups.end() ? nullptr : &session.groups.mut(found);
}

// Builds the new group in a local value and appends it only when every field is set. A failure on
// the way therefore leaves no half-filled group in the list.
CommandResult group(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.group";
    // Resolved before begin_change, so a bad track list is refused before a change is begun.
    auto members = args::tracks(engine, id, params);
    if (!members)
        return err(std::move(members).error());

    Session& s = engine.begin_change();
    auto group_id = s.allocate_id();
    if (!group_id)
        return err(out_of_ids(group_id.error()));

    model::Group g;
    g.id = *group_id;
    // This value stays when the loop below finds all 26 letters in use. The letter is then shared,
    // and find_group returns the first group in the list that carries it.
    g.letter = "z";
    // Takes the lowest free letter: with "a" and "c" in use, the loop stops at "b". Letters are
    // checked against the current groups, so one freed by ungroup is handed out again.
    for (char c = 'a'; c <= 'z'; ++c) {
        const std::string candidate(1, c);
        bool taken = std::any_of(s.groups.cbegin(), s.groups.cend(),
                                 [&](const model::Group& other) { return other.letter == candidate; });
        if (!taken) {
            g.letter = candidate;
            break;
        }
    }
    // The default name counts the groups before this one is appended, so with two groups present
    // the new one becomes "Group 3".
    if (auto name = args::str(params, "name"))
        g.name = track_ops::fit_text(*name, kGroupNameChars);
    else
        g.name = fmt::format("Group {}", s.groups.size() + 1);
    g.members = std::move(*members);
    // A group made without these parameters links both editing and mixing. group_modify treats a
    // missing value differently and keeps the current one.
    g.edit = args::bool_or(params, "edit", true);
    g.mix = args::bool_or(params, "mix", true);
    g.active = true;
    // The colour follows the number of tracks that are not masters, not the number of groups. With
    // 18 such tracks the index is 18 % 16 = 2, and groups made while that number stays the same
    // get the same colour.
    const auto non_master = std::count_if(s.tracks.cbegin(), s.tracks.cend(),
                                          [](const model::Track& t) { return t.kind != TrackKind::Master; });
    g.color = model::track_palette()[static_cast<std::size_t>(non_master) % 16];
    g.attributes = {"volume", "mute", "solo", "record"};
    // `g` is moved from here, which is why the reply takes the id from `group_id`.
    s.groups.push_back(std::move(g));
    return json::Value{{"group", *group_id}};
}

// Looks the group up in the current session first, so an unknown group is refused before a change
// is begun. Only the group entry is removed; the member tracks are not touched here.
CommandResult ungroup(Engine& engine, const json::Value& params) {
    auto found = find_group(*engine.session, params, "track.ungroup");
    if (!found)
        return err(std::move(found).error());
    auto& groups = engine.begin_change().groups;
    groups.remove_if([&](const model::Group& g) { return g.id == *found; });
    return json::Value::object();
}

CommandResult group_toggle(Engine& engine, const json::Value& params) {
    auto found = find_group(*engine.session, params, "track.group_toggle");
    if (!found)
        return err(std::move(found).error());
    // The id was found among the session's groups just above, so the pointer is used without a
    // null test.
    model::Group* g = group_by_id(engine.begin_change(), *found);
    g->active = !g->active;
    return json::Value{{"active", g->active}};
}

// Works in two stages: every parameter is checked and held in a local, then all are written
// together. A bad name therefore also keeps a valid `tracks` list from being applied.
CommandResult group_modify(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.group_modify";
    auto found = find_group(*engine.session, params, id);
    if (!found)
        return err(std::move(found).error());

    // An empty optional means that the parameter was not given and the field keeps its value.
    std::optional<std::vector<Id>> new_members;
    std::optional<std::string> new_name;
    // A given list replaces the members as a whole; it is not merged with the old ones. To add a
    // track, the caller has to send the existing members too.
    if (const json::Value* list = args::get(params, "tracks")) {
        if (!list->is_array())
            return err(EngineError::bad_params(id, "`tracks` must be an array of track ids or names"));
        auto resolved = args::track_list(engine, id, params);
        if (!resolved)
            return err(std::move(resolved).error());
        // An empty array does not mean "no change" here. It would leave the group without members,
        // so it is refused.
        if (resolved->empty())
            return err(EngineError::bad_params(id, "a group needs at least one track"));
        new_members = std::move(*resolved);
    }
    if (auto name = args::str(params, "name")) {
        // Trimming comes before both checks, so a name made of spaces counts as empty and " Drums
        // " is compared as "Drums".
        const std::string trimmed(model::text::trim_unicode_space(*name));
        if (trimmed.empty())
            return err(EngineError::bad_params(id, "`name` must not be empty"));
        // The group being changed is left out of the comparison, so sending its present name again
        // is accepted.
        for (const auto& g : engine.session->groups)
            if (g.id != *found && g.name == trimmed)
                return err(EngineError::bad_params_msg(
                    id, fmt::format("a group named `{}` already exists", trimmed)));
        new_name = trimmed;
        model::text::truncate_chars(*new_name, kGroupNameChars);
    }

    // The checks are done by now; from here on the function only writes and has no error return.
    model::Group* g = group_by_id(engine.begin_change(), *found);
    if (new_name)
        g->name = std::move(*new_name);
    if (new_members)
        g->members = std::move(*new_members);
    // The current values serve as defaults, so a missing `edit` or `mix` changes nothing.
    g->edit = args::bool_or(params, "edit", g->edit);
    g->mix = args::bool_or(params, "mix", g->mix);
    // The reply is read from the group because the locals were moved into it. It shows the stored
    // values, including the shortened name.
    return json::Value{
        {"edit", g->edit}, {"group", g->id}, {"mix", g->mix}, {"name", g->name}, {"tracks", g->members}};
}

// ---- VCA masters ---------------------------------------------------------------

CommandResult assign_vca(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.vca";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    // Stays empty when `vca` is missing or null, and an empty master means that the tracks are
    // taken off their VCA.
    std::optional<Id> master;
    if (const json::Value* v = args::get(params, "vca"); v != nullptr && !v->is_null()) {
        auto found = args::track(engine, id, params, "vca");
        if (!found)
            return err(std::move(found).error());
        // `**found` goes through the result and then the optional id inside it. The kind is tested
        // before begin_change, so naming an ordinary track alters no assignment.
        if (engine.session->find_track(**found)->kind != TrackKind::Vca)
            return err(EngineError::bad_params(id, "`vca` must be a VCA Master track"));
        master = **found;
    }
    Session& s = engine.begin_change();
    // One loop serves both uses: it writes the master's id to each target, or clears the field
    // when `master` is empty.
    for (Id t : *targets)
        s.find_track(t)->mixer.vca = master;
    return json::Value{{"vca", master ? json::Value(*master) : json::Value()}};
}

CommandResult coalesce_vca(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.coalesce_vca";
    auto listed = args::track_list(engine, id, params);
    if (!listed)
        return err(std::move(listed).error());
    Session& s = engine.begin_change();
    std::vector<Id> masters;
    // An empty list stands for all VCA masters of the session; otherwise only the listed tracks
    // are considered.
    if (listed->empty()) {
        for (const auto& t : std::as_const(s).tracks)
            if (t.kind == model::TrackKind::Vca)
                masters.push_back(t.id);
    } else {
        // Listed tracks of another kind are dropped without an error. One VCA listed with two
        // audio tracks gives one master to fold.
        for (Id t : *listed)
            if (std::as_const(s).find_track(t)->kind == model::TrackKind::Vca)
                masters.push_back(t);
    }
    // Reached from both branches: either the session has no VCA master or none of the listed
    // tracks is one.
    if (masters.empty())
        return err(EngineError::bad_params(id, "select a VCA master"));
    // The result runs parallel to `masters`: members[i] belongs to masters[i]. The loop below
    // relies on that, so `masters` must not be reordered in between.
    const auto members = track_ops::coalesce_vca(s, masters);
    json::Value entries = json::Value::array();
    for (std::size_t i = 0; i < masters.size(); ++i)
        entries.push_back(json::Value{{"members", members[i]}, {"vca", masters[i]}});
    return json::Value{{"coalesced", std::move(entries)}};
}

} // namespace

// The ids are repeated as text in the handlers, where they label errors, so a rename has to touch
// both places. The commands that name their group by parameter are enabled without a selection.
std::vector<CommandSpec> commands() {
    // Designated initialisers have to follow the order in which CommandSpec declares its fields,
    // so `shortcut` must stay ahead of `id`.
    return {
        CommandSpec{.shortcut = "Cmd+G",
                    .id = "track.group",
                    .label = "Group...",
                    .menu = {"Track"},
                    .params = "{name?, tracks?, edit?: true, mix?: true}",
                    .enabled = enabled::has_selection,
                    .handler = group,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.ungroup",
                    .label = "Delete Group",
                    .params = "{group: id|name}",
                    .enabled = enabled::always,
                    .handler = ungroup,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.group_toggle",
                    .label = "Toggle Group Active",
                    .params = "{group: id|name}",
                    .enabled = enabled::always,
                    .handler = group_toggle,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.group_modify",
                    .label = "Modify Group",
                    .params = "{group: id|name, name?, tracks?, edit?, mix?}",
                    .enabled = enabled::always,
                    .handler = group_modify,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.vca",
                    .label = "Assign to VCA",
                    .params = "{tracks?, vca: VCA track id|name | null}",
                    .enabled = enabled::has_selection,
                    .handler = assign_vca,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.coalesce_vca",
                    .label = "Coalesce VCA Controller Automation",
                    .menu = {"Track"},
                    .params = "{tracks?} — for selected VCA masters: folds VCA level/automation into every "
                              "member's volume automation, then resets the VCA",
                    .enabled = enabled::has_tracks,
                    .handler = coalesce_vca,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::track::groups
