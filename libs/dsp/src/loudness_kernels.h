#pragma once

// Which kernels the loudness meter runs: the widest the processor has (the
// default) or the plain ones every processor runs. Both give the same figures
// to the bit; the switch lets the tests hold one against the other. It is
// read as each run of samples starts, so it is set between measurements.

namespace velmora::dsp::detail {

void use_wide_meter_kernels(bool wide);

// Whether the processor has wider kernels than the plain ones.
bool meter_has_wide_kernels();

} // namespace velmora::dsp::detail
