#pragma once

// Onset (transient) detection in planar audio: spectral flux over 1/24-octave
// bands with a maximum filter across neighbouring bands, adaptive peak picking,
// and a sample-accurate placement of each onset from the short-time energy of the
// signal's first difference.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::dsp::offline {

// Onset positions as sample offsets from the start of the audio, strictly
// ascending. sensitivity runs from 0 (fewest onsets) to 1 (most); NaN counts as
// 0.5. Only the first 64 channels are analysed; non-finite samples count as 0.
// Audio shorter than one analysis frame has no onsets.
std::vector<std::uint64_t> detect_transients(std::span<const std::vector<float>> channels, float sample_rate,
                                             float sensitivity);

} // namespace velmora::dsp::offline

namespace velmora::dsp::detail {

// Analysis frame length in samples for a rate (1024 at 44.1 and 48 kHz).
std::size_t onset_frame_length(float sample_rate);

// FFT bins of the filterbank's band edges, ascending without repeats; every
// three consecutive edges make one triangular band.
std::vector<std::size_t> onset_band_edges(float sample_rate, std::size_t frame_length);

} // namespace velmora::dsp::detail
