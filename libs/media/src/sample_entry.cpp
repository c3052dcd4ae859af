/*
 * Parses one sample description entry into a SampleEntry with a codec configuration and picture,
 * sound or timecode fields. `parse_sample_entry` reads the common start and picks a reader by
 * entry type, then by the track's handler. Each reader goes on with the same FieldReader through
 * its fixed fields, and its position tells where the child boxes begin. The children then supply
 * the codec configuration and extras; an entry that fits no known codec keeps a copy of its
 * payload as UnknownCodec.
 */
#include "velmora/media/sample_entry.h"

#include <algorithm>
#include <cstring>

namespace velmora::media::codec {

using demux::BoxIter;
using demux::BoxSlice;
using demux::FieldReader;

namespace {

Bytes copy(ByteView v) {
    return Bytes(v.begin(), v.end());
}

bool one_of(FourCc t, std::initializer_list<FourCc> list) {
    return std::find(list.begin(), list.end(), t) != list.end();
}

// A child box as a view into the entry's payload, valid only while that payload lives; what must
// outlast parsing goes through `copy`.
struct Child {
    FourCc type;
    ByteView payload;
};

// Returns the first match, or null. The pointer goes into the vector, so it is used only after the
// vector is complete.
const Child* find_child(const std::vector<Child>& children, FourCc type) {
    for (const Child& c : children) {
        if (c.type == type)
            return &c;
    }
    return nullptr;
}

Result<SampleEntry, MediaError> read_timecode(FieldReader& r, SampleEntry entry, ByteView payload) {
    TimecodeConfig tc;
    VELMORA_CHECK(r.skip(4));
    VELMORA_TRY(tc.flags, r.read_u32());
    VELMORA_TRY(tc.timescale, r.read_u32());
    VELMORA_TRY(tc.frame_duration, r.read_u32());
    VELMORA_TRY(tc.number_of_frames, r.read_u8());
    VELMORA_CHECK(r.skip(1));
    // `r` was built over this same payload, so its position is the offset just past the fixed
    // fields.
    BoxIter children(payload.subspan(r.position()));
    while (auto child = next_child(children)) {
        if (child->box_type != FourCc("name") || child->payload.size() < 4)
            continue;
        ByteView p = child->payload;
        const std::size_t len = static_cast<std::size_t>(p[0] << 8 | p[1]);
        // The text follows a 2-byte length and 2 skipped bytes. The length is clamped to what is
        // there: a stated 40 in a 14-byte box yields 10 bytes.
        tc.name = utf8_lossy(p.subspan(4, std::min(len, p.size() - 4)));
    }
    entry.codec = std::move(tc);
    return entry;
}

// Reads a fixed group of 32-bit values of a picture description child box.
template <std::size_t N>
Result<std::array<std::uint32_t, N>, MediaError> read_u32s(ByteView payload, const char* name) {
    // A payload that is too short makes the read fail; bytes after the N values are ignored.
    FieldReader r(payload, name);
    std::array<std::uint32_t, N> out{};
    for (auto& v : out) {
        VELMORA_TRY(v, r.read_u32());
    }
    return out;
}

// Reads the fixed picture fields, then the child boxes in any order. `config` is filled only by a
// configuration box that suits the entry type; the codec is settled after the walk, when all
// children have been seen.
Result<SampleEntry, MediaError> read_visual(FieldReader& r, SampleEntry entry, ByteView payload) {
    VisualFields v;
    VELMORA_CHECK(r.skip(4)); // pre-defined word, revision level
    VELMORA_TRY(v.vendor, r.read_fourcc());
    VELMORA_TRY(v.temporal_quality, r.read_u32());
    VELMORA_TRY(v.spatial_quality, r.read_u32());
    VELMORA_TRY(v.width, r.read_u16());
    VELMORA_TRY(v.height, r.read_u16());
    VELMORA_TRY(v.horizontal_resolution, r.read_u32());
    VELMORA_TRY(v.vertical_resolution, r.read_u32());
    VELMORA_CHECK(r.skip(4));
    VELMORA_TRY(v.frame_count, r.read_u16());
    VELMORA_TRY(ByteView name, r.take(32));
    // The field is always 32 bytes: a length byte and up to 31 bytes of text. A stated length of
    // 200 is cut to 31, which keeps the view inside the field.
    v.compressor_name = utf8_lossy(name.subspan(1, std::min<std::size_t>(name[0], 31)));
    VELMORA_TRY(v.depth, r.read_u16());
    VELMORA_CHECK(r.skip(2)); // colour table id

    const FourCc t = entry.entry_type;
    std::optional<CodecConfig> config;
    BoxIter children(payload.subspan(r.position()));
    while (auto child = next_child(children)) {
        const FourCc ct = child->box_type;
        const ByteView p = child->payload;
        if (ct == FourCc("avcC")) {
            // A configuration box under another entry type is skipped, so an 'encv' entry with an
            // 'avcC' child ends as unknown instead of H.264. A matching box that cannot be parsed
            // fails the whole entry.
            if (!one_of(t, {"avc1", "avc3"}))
                continue;
            VELMORA_TRY(config, parse_avcc(p));
        } else if (ct == FourCc("hvcC")) {
            if (!one_of(t, {"hvc1", "hev1"}))
                continue;
            VELMORA_TRY(config, parse_hvcc(p));
        } else if (ct == FourCc("av1C")) {
            if (t != FourCc("av01"))
                continue;
            VELMORA_TRY(config, parse_av1c(p));
        } else if (ct == FourCc("vpcC")) {
            if (t != FourCc("vp09"))
                continue;
            VELMORA_TRY(config, parse_vpcc(p));
        } else if (ct == FourCc("apvC")) {
            if (t != FourCc("apv1"))
                continue;
            VELMORA_TRY(config, parse_apvc(p));
        } else if (ct == FourCc("btrt")) {
            VELMORA_TRY(auto values, read_u32s<3>(p, "btrt"));
            entry.bit_rate = BitRate{values[0], values[1], values[2]};
        } else if (ct == FourCc("pasp")) {
            VELMORA_TRY(v.pixel_aspect, read_u32s<2>(p, "pasp"));
        } else if (ct == FourCc("fiel")) {
            if (p.size() < 2)
                return err(MediaError::truncated("fiel"));
            v.field_info = std::array<std::uint8_t, 2>{p[0], p[1]};
        } else if (ct == FourCc("gama")) {
            VELMORA_TRY(auto gamma, read_u32s<1>(p, "gama"));
            v.gamma = gamma[0];
        } else if (ct == FourCc("clap")) {
            VELMORA_TRY(v.clean_aperture, read_u32s<8>(p, "clap"));
        } else if (ct == FourCc("colr")) {
            // Colour is optional: a box that cannot be parsed clears it, even if an earlier 'colr'
            // was read, and parsing goes on.
            auto colour = parse_colr(p);
            if (colour) {
                v.colour = std::move(colour).value();
            } else {
                v.colour.reset();
            }
        } else if (ct == FourCc("mdcv")) {
            v.mastering_display = parse_mdcv(p);
        } else if (ct == FourCc("clli")) {
            // A short box is ignored here, while a short 'fiel' above is an error.
            if (p.size() >= 4) {
                v.content_light_level =
                    std::array<std::uint16_t, 2>{static_cast<std::uint16_t>(p[0] << 8 | p[1]),
                                                 static_cast<std::uint16_t>(p[2] << 8 | p[3])};
            }
        }
    }
    // A parsed configuration comes first. Without one, the types below need no configuration box
    // and are known by type alone; an 'avc1' entry lacking 'avcC' reaches the last branch and
    // becomes unknown.
    if (config) {
        entry.codec = std::move(*config);
    } else if (one_of(t, {"AVdn", "AVdh"})) {
        entry.codec = DnxHdCodec{t};
    } else if (one_of(t, {"ap4h", "ap4x", "apch", "apcn", "apco", "apcs"})) {
        entry.codec = ProResCodec{t};
    } else if (t == FourCc("apv1")) {
        entry.codec = ApvConfig{};
    } else if (one_of(t, {"jpeg", "mjpa", "mjpb"})) {
        entry.codec = JpegCodec{t};
    } else {
        entry.codec = unknown_codec(t, payload);
    }
    entry.visual = std::move(v);
    return entry;
}

// Reads the 16-bit base fields, then the longer QuickTime layouts, then the child boxes, and picks
// the codec last because several codecs depend on a child.
Result<SampleEntry, MediaError> read_sound(FieldReader& r, SampleEntry entry, ByteView payload,
                                           bool quicktime) {
    SoundFields s;
    VELMORA_TRY(s.version, r.read_u16());
    VELMORA_CHECK(r.skip(6)); // revision level, vendor
    VELMORA_TRY(std::uint16_t channels, r.read_u16());
    s.channel_count = channels;
    VELMORA_TRY(s.sample_size, r.read_u16());
    VELMORA_TRY(s.compression_id, r.read_u16());
    VELMORA_CHECK(r.skip(2)); // packet size
    VELMORA_TRY(std::uint32_t rate, r.read_u32());
    // The rate is 16.16 fixed point: 0xBB800000 / 65536 is 48000.
    s.sample_rate = rate / 65536.0;
    // The extra fields are read only for QuickTime files. Otherwise the children are taken to
    // start right after the rate, whatever the version says, so a wrong flag here would misplace
    // every child box.
    if (quicktime && s.version == 1) {
        VELMORA_TRY(s.samples_per_packet, r.read_u32());
        VELMORA_TRY(s.bytes_per_packet, r.read_u32());
        VELMORA_TRY(s.bytes_per_frame, r.read_u32());
        VELMORA_TRY(s.bytes_per_sample, r.read_u32());
    } else if (quicktime && s.version == 2) {
        VELMORA_CHECK(r.skip(4)); // sizeOfStructOnly
        VELMORA_TRY(std::uint64_t rate_bits, r.read_u64());
        // Version 2 stores the rate as the bits of a 64-bit float, copied bytewise to keep the
        // pattern. It replaces the fixed-point rate, just as the 32-bit channel count replaces the
        // 16-bit one.
        std::memcpy(&s.sample_rate, &rate_bits, sizeof rate_bits);
        VELMORA_TRY(s.channel_count, r.read_u32());
        VELMORA_CHECK(r.skip(4)); // always 0x7F000000
        VELMORA_TRY(s.const_bits_per_channel, r.read_u32());
        VELMORA_TRY(s.format_specific_flags, r.read_u32());
        VELMORA_TRY(s.const_bytes_per_audio_packet, r.read_u32());
        VELMORA_TRY(s.const_lpcm_frames_per_audio_packet, r.read_u32());
        if (s.channel_count > 65535) {
            return err(MediaError::invalid_data("QuickTime v2 sound entry with " +
                                                std::to_string(s.channel_count) + " channels"));
        }
    }

    // A QuickTime 'wave' box stands for its own children, one level deep.
    std::vector<Child> children;
    BoxIter iter(payload.subspan(r.position()));
    while (auto child = next_child(iter)) {
        // Lifting the children of 'wave' into the same list lets the lookups below find a box such
        // as 'esds' in either place. A 'wave' inside a 'wave' is kept but not opened.
        if (child->box_type == FourCc("wave")) {
            BoxIter inner(child->payload);
            while (auto grandchild = next_child(inner))
                children.push_back({grandchild->box_type, grandchild->payload});
        } else {
            children.push_back({child->box_type, child->payload});
        }
    }
    if (const Child* enda = find_child(children, "enda")) {
        const ByteView p = enda->payload;
        // Accepts a 2-byte or a 1-byte value; an empty box counts as zero, meaning big-endian.
        // Without the box `little_endian` stays unset, which `pcm_format` also treats as
        // big-endian.
        const unsigned value = p.size() >= 2 ? unsigned(p[0] << 8 | p[1]) : (p.size() == 1 ? p[0] : 0u);
        s.little_endian = value != 0;
    }
    // The size check guarantees the three 32-bit values, which is why the result is used below
    // without testing it. A shorter 'btrt' is ignored here but fails the entry in `read_visual`.
    if (const Child* btrt = find_child(children, "btrt"); btrt && btrt->payload.size() >= 12) {
        auto values = read_u32s<3>(btrt->payload, "btrt");
        entry.bit_rate = BitRate{(*values)[0], (*values)[1], (*values)[2]};
    }

    const FourCc t = entry.entry_type;
    if (one_of(t, {".mp3", ".mp2"})) {
        entry.codec = Mp3Config{};
    } else if (one_of(t, {"NONE", "raw ", "twos", "sowt", "in24", "in32", "fl32", "fl64", "lpcm"})) {
        VELMORA_TRY(entry.codec, pcm_format(t, s));
    } else if (one_of(t, {"ipcm", "fpcm"})) {
        PcmFormat f;
        f.sample_rate = s.sample_rate;
        f.channel_count = s.channel_count;
        // These are the values for an entry without 'pcmC': big-endian, at the entry's own sample
        // size. The box replaces both; its flag bit 0 set means little-endian.
        f.is_float = t == FourCc("fpcm");
        f.is_signed = true;
        f.big_endian = true;
        f.bits_per_sample = s.sample_size;
        if (const Child* pcmc = find_child(children, "pcmC")) {
            FieldReader pr(pcmc->payload, "pcmC");
            VELMORA_CHECK(pr.skip(4));
            VELMORA_TRY(std::uint8_t format_flags, pr.read_u8());
            VELMORA_TRY(std::uint8_t sample_size, pr.read_u8());
            f.big_endian = (format_flags & 1) == 0;
            f.bits_per_sample = sample_size;
        }
        // Each of these branches needs both the type and its configuration box. An 'Opus' entry
        // without 'dOps' gives null here, matches nothing further down and ends in
        // `unknown_codec`.
        entry.codec = f;
    } else if (const Child* dops = t == FourCc("Opus") ? find_child(children, "dOps") : nullptr) {
        VELMORA_TRY(entry.codec, parse_dops(dops->payload));
    } else if (const Child* dfla = t == FourCc("fLaC") ? find_child(children, "dfLa") : nullptr) {
        VELMORA_TRY(entry.codec, parse_dfla(dfla->payload));
    } else if (const Child* esds = t == FourCc("mp4a") ? find_child(children, "esds") : nullptr) {
        VELMORA_TRY(auto audio, parse_esds(esds->payload));
        // An 'mp4a' entry is not always AAC; the descriptor decides, and its other outcome is
        // treated as MP3.
        if (auto* aac = std::get_if<AacConfig>(&audio)) {
            entry.codec = std::move(*aac);
        } else {
            entry.codec = Mp3Config{};
        }
    } else if (const Child* alac = t == FourCc("alac") ? find_child(children, "alac") : nullptr;
               alac && alac->payload.size() >= 4) {
        // The first 4 bytes, version and flags, are not part of the cookie; the size test in the
        // condition makes the cut valid.
        entry.codec = AlacCookie{copy(alac->payload.subspan(4))};
    } else if (t == FourCc("ac-3")) {
        const Child* dac3 = find_child(children, "dac3");
        // A missing 'dac3' box gives empty bytes, and the entry still counts as AC-3; 'ec-3' works
        // the same way.
        entry.codec = Ac3Codec{dac3 ? copy(dac3->payload) : Bytes{}};
    } else if (t == FourCc("ec-3")) {
        const Child* dec3 = find_child(children, "dec3");
        entry.codec = Eac3Codec{dec3 ? copy(dec3->payload) : Bytes{}};
    } else {
        entry.codec = unknown_codec(t, payload);
    }
    entry.sound = s;
    return entry;
}

} // namespace

// Listed types are read as pictures whatever the handler says. 'raw ' is here but not in the sound
// list, so `parse_sample_entry` has to deal with it first.
bool is_video_type(FourCc t) {
    return one_of(t, {"2vuy", "AVdh", "AVdn", "ap4h", "ap4x", "apch", "apcn", "apco",
                      "apcs", "apv1", "av01", "avc1", "avc3", "encv", "hev1", "hvc1",
                      "jpeg", "mjpa", "mjpb", "mp4v", "raw ", "v210", "vp08", "vp09"});
}

bool is_sound_type(FourCc t) {
    return one_of(t, {".mp2", ".mp3", "NONE", "Opus", "ac-3", "alac", "alaw", "ec-3", "enca", "fLaC", "fl32",
                      "fl64", "fpcm", "in24", "in32", "ipcm", "lpcm", "mp4a", "sowt", "twos", "ulaw"});
}

// Copies the bytes so that the entry does not depend on the caller's buffer.
CodecConfig unknown_codec(FourCc entry_type, ByteView payload) {
    return UnknownCodec{entry_type, copy(payload)};
}

std::optional<BoxSlice> next_child(BoxIter& iter) {
    auto next = iter.next();
    // An error and the end of the list look the same to the caller: children read so far are kept
    // and the rest of a damaged list is dropped.
    if (!next)
        return std::nullopt;
    return *next;
}

// Derives the sample layout from the entry type. Some types fix the width or byte order
// themselves, others take them from the entry's fields, and a type outside these groups is an
// error.
Result<PcmFormat, MediaError> pcm_format(FourCc t, const SoundFields& s) {
    PcmFormat f;
    f.sample_rate = s.sample_rate;
    f.channel_count = s.channel_count;
    const bool little = s.little_endian.value_or(false);
    const std::uint16_t size = s.sample_size;
    if (one_of(t, {"NONE", "raw "})) {
        // A size of zero means 8 bits. At 8 bits the samples are unsigned, at any other width
        // signed.
        f.bits_per_sample = size ? size : 8;
        f.big_endian = true;
        f.is_signed = f.bits_per_sample != 8;
    } else if (t == FourCc("twos") || t == FourCc("sowt")) {
        f.bits_per_sample = size ? size : 16;
        f.big_endian = t == FourCc("twos");
        f.is_signed = true;
    } else if (one_of(t, {"in24", "in32", "fl32", "fl64"})) {
        // The type alone gives the width, so a differing `sample_size` in the entry is ignored;
        // the byte order comes from 'enda'.
        f.bits_per_sample = t == FourCc("in24") ? 24 : (t == FourCc("fl64") ? 64 : 32);
        f.is_float = t == FourCc("fl32") || t == FourCc("fl64");
        f.big_endian = !little;
        f.is_signed = true;
    } else if (t == FourCc("lpcm")) {
        // Checked before the cast to 16 bits below, where 65544 would otherwise turn into 8.
        if (s.const_bits_per_channel > 65535) {
            return err(MediaError::invalid_data("lpcm with " + std::to_string(s.const_bits_per_channel) +
                                                " bits per channel"));
        }
        // Format-specific flag bits: 1 float, 2 big-endian, 4 signed integer.
        const std::uint32_t flags = s.format_specific_flags;
        f.bits_per_sample =
            s.const_bits_per_channel ? static_cast<std::uint16_t>(s.const_bits_per_channel) : size;
        // Flags 6 give big-endian signed integers and flags 1 little-endian floats, which always
        // count as signed. Flags 0 mean little-endian unsigned integers.
        f.is_float = flags & 1;
        f.big_endian = flags & 2;
        f.is_signed = (flags & 1) || (flags & 4);
    } else {
        return err(MediaError::unsupported("PCM entry '" + demux::fourcc_text(t) + "'"));
    }
    return f;
}

// `payload` is the entry without its box header. The order of the tests matters: timecode, then
// 'raw ', then the type lists, and the handler only for types in neither list. An 'mp4a' entry is
// thus read as sound even under a 'vide' handler.
Result<SampleEntry, MediaError> parse_sample_entry(FourCc entry_type, ByteView payload, FourCc handler_type,
                                                   bool quicktime) {
    FieldReader r(payload, "sample entry");
    SampleEntry entry;
    entry.entry_type = entry_type;
    // Six reserved bytes and the data reference index open every entry, so the readers below start
    // at byte 8.
    VELMORA_CHECK(r.skip(6));
    VELMORA_TRY(entry.data_reference_index, r.read_u16());

    const FourCc t = entry_type;
    // Under a 'tmcd' handler any type that is not a video type is read as timecode too.
    if (t == FourCc("tmcd") || (handler_type == FourCc("tmcd") && !is_video_type(t))) {
        return read_timecode(r, std::move(entry), payload);
    }
    // 'raw ' names both uncompressed pictures and PCM sound, so only the handler can tell. This
    // must come before the `is_video_type` test, which would claim it for pictures.
    if (t == FourCc("raw ")) {
        return handler_type == FourCc("soun") ? read_sound(r, std::move(entry), payload, quicktime)
                                              : read_visual(r, std::move(entry), payload);
    }
    if (is_video_type(t))
        return read_visual(r, std::move(entry), payload);
    if (is_sound_type(t))
        return read_sound(r, std::move(entry), payload, quicktime);
    if (handler_type == FourCc("vide"))
        return read_visual(r, std::move(entry), payload);
    if (handler_type == FourCc("soun"))
        return read_sound(r, std::move(entry), payload, quicktime);
    entry.codec = unknown_codec(t, payload);
    return entry;
}

const char* codec_name(const CodecConfig& codec) {
    // Indexed by the variant's alternative, so the names must stand in the order of CodecConfig.
    // The assertion below compares only the counts: swapping two alternatives compiles and gives
    // wrong names.
    static constexpr const char* kNames[] = {"h264",  "hevc", "av1", "vp9",  "prores",   "mjpeg",
                                             "dnxhd", "apv",  "aac", "mp3",  "pcm",      "alac",
                                             "opus",  "flac", "ac3", "eac3", "timecode", "unknown"};
    static_assert(std::size(kNames) == std::variant_size_v<CodecConfig>);
    return kNames[codec.index()];
}

} // namespace velmora::media::codec
