#pragma once

// VST3 editor views. The program runs no window system for plug-in editors
// on this platform, so a view is asked for and then refused; the frame, the
// teardown and the main-thread rules stay in place for the view's sake.

#include <string>

#include "velmora/dsp/plugin.h"
#include "velmora/model/result.h"
#include "vst3/instance.h"

namespace velmora::hosts::vst3::editor {

Result<void, dsp::PluginError> open(SharedState& shared, const std::string& title);
void close(SharedState& shared);
bool is_open(SharedState& shared);
void poll(SharedState& shared);
// When the instance is dropped: true when the editor had to be left open
// (dropped off the main thread). Releases the component and controller.
bool abandon(SharedState& shared);

} // namespace velmora::hosts::vst3::editor
