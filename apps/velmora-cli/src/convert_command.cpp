// convert: the conversion asked for on the command line, and what it says.

#include "commands.h"

#include <velmora/convert/convert.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/scratch_folder.h>
#include <velmora/model/input_file.h>
#include <velmora/platform/files/atomic_file.h>

#include <fmt/format.h>

namespace velmora::cli {

// Works in three steps: refuse unusable paths, fill a convert::Spec from the arguments, then hand
// it to convert::convert. The "wrote" line is printed only after that call has succeeded.
Outcome convert(const ConvertArgs& args, std::ostream& out) {
    // An input or output that is empty, or an output that names a folder, is
    // refused before the input is read.
    if (args.input.empty() || args.output.empty())
        return err(CliError{std::string(engine::file_access::kEmptyPathText)});
    if (platform::names_folder(args.output))
        return err(CliError{fmt::format("{}: {}", model::shown_name(args.output), platform::kFolderNameText)});
    convert::Spec spec;
    spec.input = args.input;
    spec.output = args.output;
    // The target comes from save_target, while spec.output and the messages keep the path as it
    // was typed.
    spec.target = save_target(args.in_place, args.input, args.output);
    spec.encoding = args.bit_depth == BitDepthArg::Bits16   ? audio_io::PcmEncoding::Int16
                    : args.bit_depth == BitDepthArg::Bits24 ? audio_io::PcmEncoding::Int24
                                                            : audio_io::PcmEncoding::Float32;
    spec.rate = args.rate;
    spec.normalize = args.normalize;
    // With neither flag, spec.dither is left as the Spec was built. If both are set, dither wins.
    if (args.dither)
        spec.dither = true;
    else if (args.no_dither)
        spec.dither = false;
    spec.scratch_file = [] {
        const int folder = engine::io::scratch_folder();
        return folder < 0 ? -1 : platform::scratch_file(folder, "decoded");
    };
    auto written = convert::convert(spec);
    if (!written) {
        const auto& e = written.error();
        // The error says which of the two paths it concerns. Name and reason are joined with
        // nothing between them, so the reason must bring its own separator.
        const fs::path& file = e.file == convert::Error::File::Input ? args.input : args.output;
        return err(CliError{model::shown_name(file) + e.reason});
    }
    // A rate of 0 gives 0 seconds instead of a division by zero. Otherwise 66150 frames at 44100
    // Hz print as 1.50 s.
    const double seconds = written->rate == 0 ? 0.0 : static_cast<double>(written->frames) / written->rate;
    out << fmt::format("wrote {} ({} ch, {} Hz, {:.2f} s)\n", model::shown_name(args.output), written->channels,
                       written->rate, seconds);
    return {};
}

} // namespace velmora::cli
