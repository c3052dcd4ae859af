/*
 * Manages the lifetime of a plug-in's editor view over SharedState, whose lock guards the view,
 * frame, component and controller. Opening drops any earlier view, asks the controller for a new
 * one and ends in an error whichever way it goes. Closing and polling share one teardown, which
 * runs on the main thread only; abandon is the last call, as it lets go of the controller that
 * open needs.
 */
#include "vst3/editor.h"

#include "modules/library.h"
#include "velmora/audio_io/audio_log.h"

namespace velmora::hosts::vst3::editor {

namespace {

// With the shared lock held.
void teardown(SharedState& s) {
    // The view is told it is removed and loses its frame while both objects still exist; the
    // frame's reference goes last.
    if (s.view) {
        s.view->removed();
        s.view->setFrame(nullptr);
        s.view.reset();
    }
    s.frame.reset();
}

} // namespace

Result<void, dsp::PluginError> open(SharedState& s, const std::string& title) {
    (void)title; // would name the window
    std::lock_guard hold(s.lock);
    if (!modules::on_main_thread())
        return err(dsp::PluginError{dsp::PluginError::Kind::NotMainThread});
    // Runs before the controller check, so an earlier view is gone even when open then fails.
    teardown(s);
    if (!s.controller)
        return err(dsp::PluginError{dsp::PluginError::Kind::Gone});
    abi::IPlugView* made = s.controller->createView(abi::kEditor);
    if (!made)
        return err(dsp::PluginError{dsp::PluginError::Kind::NoEditor});
    // The view is owned from here and released on every path below.
    auto view = Ref<abi::IPlugView>::adopt(made);
    return err(dsp::PluginError{dsp::PluginError::Kind::NoPlatform});
}

void close(SharedState& s) {
    if (!modules::on_main_thread())
        return;
    std::lock_guard hold(s.lock);
    teardown(s);
}

bool is_open(SharedState& s) {
    (void)s; // no window is ever made here
    return false;
}

void poll(SharedState& s) {
    if (!modules::on_main_thread())
        return;
    std::lock_guard hold(s.lock);
    if (s.view)
        teardown(s);
}

bool abandon(SharedState& s) {
    std::lock_guard hold(s.lock);
    bool left_open = false;
    if (s.view || s.frame) {
        if (modules::on_main_thread()) {
            teardown(s);
        } else {
            // Off the main thread the view must not be called, so both references are given up
            // unreleased and the objects stay alive.
            audio_io::log_record(audio_io::LogLevel::Warn, kEditorTarget,
                                 "vst3: editor still open while its plugin is destroyed off the main thread");
            (void)s.view.leak();
            (void)s.frame.leak();
            left_open = true;
        }
    }
    s.component.reset();
    s.controller.reset();
    return left_open;
}

} // namespace velmora::hosts::vst3::editor
