/*
 * Converts between the bytes of a Standard MIDI File and an SmfFile. Reading checks the header,
 * derives a tick scale and walks the chunks, while one FileReader carries the event budget, the
 * file-level lists and the waiting note-ons from track to track. Writing turns the lists into
 * OutEvents that have a rank within their tick; put_track then sorts them, encodes the time gaps
 * and appends a chunk, with tempo, meter, key and markers in a leading track of their own. Helpers
 * hand back an SmfError, which read and write wrap in their Result.
 */
#include <velmora/midi/smf.h>
#include <velmora/model/arith.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>

namespace velmora::midi {

namespace {

// A product of tick and numerator can exceed 64 bits. __extension__ keeps pedantic builds from
// warning about the non-standard type.
__extension__ typedef __int128 i128;

constexpr std::uint32_t kVlqMax = 0x0FFF'FFFF; // 28 bits in four bytes
// A chunk states its length in a 32-bit field.
constexpr std::uint64_t kChunkBodyMax = 0xFFFF'FFFF;
// The header has 16 bits for the track count, and the conductor track counts towards it.
constexpr std::size_t kMaxWrittenTracks = 65535;

// These are fmt patterns. Their placeholders must match, in number and order, the arguments that
// SmfError::message passes, and since they are chosen at run time the compiler does not check
// this. ChunkTooLong, for instance, takes the length before the offset.
const char* kind_text(SmfErrorKind kind) {
    switch (kind) {
    case SmfErrorKind::NotSmf:
        return "not a Standard MIDI File (missing MThd header)";
    case SmfErrorKind::UnexpectedEnd:
        return "unexpected end of data at byte {}";
    case SmfErrorKind::VlqTooLong:
        return "variable-length quantity longer than 4 bytes at byte {}";
    case SmfErrorKind::ChunkTooLong:
        return "chunk length {} at byte {} exceeds the remaining data";
    case SmfErrorKind::InvalidData:
        return "invalid MIDI data at byte {}: {}";
    case SmfErrorKind::UnsupportedFile:
        return "unsupported MIDI file: {}";
    case SmfErrorKind::TooManyEvents:
        return "too many events (limit {})";
    case SmfErrorKind::TooManyTracks:
        return "too many tracks (limit {})";
    case SmfErrorKind::WriteFailed:
        return "cannot write MIDI file: {}";
    }
    return "";
}

SmfError at(SmfErrorKind kind, std::uint64_t offset) {
    SmfError e;
    e.kind = kind;
    e.offset = offset;
    return e;
}

SmfError invalid(std::uint64_t offset, const char* reason) {
    SmfError e = at(SmfErrorKind::InvalidData, offset);
    e.detail = reason;
    return e;
}

SmfError write_failed(std::string message) {
    SmfError e;
    e.kind = SmfErrorKind::WriteFailed;
    e.detail = std::move(message);
    return e;
}

SmfError vlq_overflow(std::uint64_t value) {
    return write_failed(fmt::format("value {} does not fit in a MIDI variable-length quantity", value));
}

// Shortest decimal form that reads back as the same double, never in exponent
// notation ("120", "4.5", "-0", "NaN", "inf").
std::string decimal_text(double v) {
    // NaN and infinity are spelled here, so to_chars below sees finite values only.
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    // Fixed notation needs 309 digits for the largest double and under 330 characters for the
    // smallest, so 400 bytes suffice and the error code needs no test.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Each byte is widened to unsigned before shifting, as a promoted int shifted by 24 could run into
// the sign bit. The caller must have checked that four bytes are there.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Lossy UTF-8: each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> s) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t b0 = s[i];
        if (b0 < 0x80) {
            out.push_back(static_cast<char>(b0));
            ++i;
            continue;
        }
        int tail = 0;
        // Bounds for the first continuation byte alone; later ones use 80 to BF. The narrower
        // ranges below reject overlong forms (E0, F0), surrogates (ED) and code points above
        // U+10FFFF (F4).
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            tail = 1;
        } else if (b0 == 0xE0) {
            tail = 2, lo = 0xA0;
        } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
            tail = 2;
        } else if (b0 == 0xED) {
            tail = 2, hi = 0x9F;
        } else if (b0 == 0xF0) {
            tail = 3, lo = 0x90;
        } else if (b0 >= 0xF1 && b0 <= 0xF3) {
            tail = 3;
        } else if (b0 == 0xF4) {
            tail = 3, hi = 0x8F;
        } else {
            // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence, so
            // it is replaced on its own.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < tail; ++k, ++j) {
            const std::uint8_t lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
            if (j >= s.size() || s[j] < lo_k || s[j] > hi_k) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(s.data() + i), j - i);
        } else {
            out += kReplacement;
        }
        // On failure j rests on the offending byte, not after it, so that byte is examined again
        // as a possible start. E2 82 41 gives one U+FFFD followed by the letter A.
        i = j;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Reading

// File ticks become ticks at 960 per quarter note through numerator / denominator.
struct TickScale {
    std::int64_t numerator = 1;
    std::int64_t denominator = 1;

    std::int64_t convert(std::uint64_t file_tick) const {
        // Rounds to the nearest tick, halves up. With 384 ticks per quarter in the file, tick 1 is
        // 2.5 and becomes (960 + 192) / 384 = 3. Results too large for 64 bits are capped on the
        // next line.
        i128 v = (static_cast<i128>(file_tick) * numerator + denominator / 2) / denominator;
        return v > arith::kI64Max ? arith::kI64Max : static_cast<std::int64_t>(v);
    }
};

// A note-on waiting for its note-off; the tick is already converted to 960 per quarter.
struct Pending {
    std::int64_t tick;
    std::uint8_t velocity;
};

// First-in first-out note-ons of one channel and key; entries before `head` are taken.
struct PendingQueue {
    std::vector<Pending> items;
    std::size_t head = 0;

    bool empty() const { return head == items.size(); }
    // Must not be called on an empty queue. Moving `head` avoids shifting the remaining items;
    // once the last is taken both are reset, so the vector's memory serves again.
    Pending pop() {
        Pending p = items[head++];
        if (head == items.size()) {
            items.clear();
            head = 0;
        }
        return p;
    }
};

// State that lives for one call of read: the event budget, the file-level
// lists and the note-on queues (reused from track to track).
struct FileReader {
    // A view, not a copy: the caller's buffer has to stay alive during the read.
    std::span<const std::uint8_t> bytes;
    TickScale scale;
    // Shared by the tracks of the file. Skipped system-exclusive and unknown meta events use it up
    // as well.
    std::uint64_t events_left = kMaxEvents;
    SmfFile file;
    // Indexed by channel * 128 + pitch. read_track empties every queue before it succeeds, so the
    // next track cannot inherit a sounding note.
    std::array<PendingQueue, 16 * 128> pending;
    // Whoever returns false must set this first, which fail does in one step, because read
    // dereferences it without a test.
    std::optional<SmfError> error;

    bool fail(SmfError e) {
        error = std::move(e);
        return false;
    }

    // Reads a variable-length quantity of at most four bytes from [pos, end).
    bool read_vlq(std::uint64_t& pos, std::uint64_t end, std::uint32_t& value) {
        const std::uint64_t first = pos;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            // `end` is the end of the track chunk, so a quantity cut short cannot draw bytes from
            // the next chunk.
            if (pos >= end)
                return fail(at(SmfErrorKind::UnexpectedEnd, end));
            const std::uint8_t b = bytes[pos++];
            // Seven bits per byte, high part first: 81 48 gives 1 * 128 + 72 = 200. A clear top
            // bit marks the last byte.
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0)
                return true;
        }
        // Four bytes in a row had the top bit set; the error points at the first of them.
        return fail(at(SmfErrorKind::VlqTooLong, first));
    }

    bool read_track(std::uint64_t begin, std::uint64_t end, SmfTrack& track);
};

// Decodes one track chunk. Notes, controllers and the name go into `track`, while tempo, meter,
// key and markers go into the lists shared by the file. Returns false with `error` set on
// malformed data or an exhausted budget.
bool FileReader::read_track(std::uint64_t begin, std::uint64_t end, SmfTrack& track) {
    std::uint64_t pos = begin;
    std::uint64_t file_tick = 0;
    std::int64_t tick = 0;
    std::uint8_t running = 0; // 0: no running status
    bool named = false;

    while (pos < end) {
        // Tested before an event is begun, so exactly kMaxEvents events pass and the next one
        // fails.
        if (events_left == 0) {
            SmfError e = at(SmfErrorKind::TooManyEvents, 0);
            e.limit = kMaxEvents;
            return fail(std::move(e));
        }
        --events_left;

        std::uint32_t delta = 0;
        if (!read_vlq(pos, end, delta))
            return false;
        file_tick = arith::sat_add_u(file_tick, delta);
        // The running total is converted, not each delta, so that rounding errors do not add up
        // along the track.
        tick = scale.convert(file_tick);

        if (pos >= end)
            return fail(at(SmfErrorKind::UnexpectedEnd, end));
        const std::uint64_t message_pos = pos;
        std::uint8_t status = bytes[pos];
        if (status & 0x80) {
            ++pos;
        } else if (running != 0) {
            // Under running status the byte at pos is already the first data byte, so pos stays
            // where it is.
            status = running;
        } else {
            return fail(invalid(pos, "data byte without running status"));
        }

        if (status < 0xF0) {
            // The mask matches C0 and D0, program change and channel pressure, the two channel
            // messages with a single data byte.
            const int data_count = (status & 0xE0) == 0xC0 ? 1 : 2;
            std::uint8_t data[2] = {0, 0};
            for (int i = 0; i < data_count; ++i) {
                if (pos >= end)
                    return fail(at(SmfErrorKind::UnexpectedEnd, end));
                data[i] = bytes[pos++];
                if (data[i] & 0x80)
                    return fail(invalid(message_pos, "status byte where a data byte was expected"));
            }
            running = status;
            const std::uint8_t channel = status & 0x0F;
            const std::uint8_t type = status & 0xF0;
            const bool note_on = type == 0x90 && data[1] > 0;
            // A note-on with velocity 0 counts as a note-off. It carries no release velocity, so
            // 64 is stored below.
            const bool note_off = type == 0x80 || (type == 0x90 && data[1] == 0);
            if (note_on) {
                pending[channel * 128 + data[0]].items.push_back({tick, data[1]});
            } else if (note_off) {
                PendingQueue& q = pending[channel * 128 + data[0]];
                // The oldest waiting note-on of this channel and key is matched first. A note-off
                // with nothing waiting is ignored.
                if (!q.empty()) {
                    const Pending p = q.pop();
                    Note n;
                    n.start = p.tick;
                    // A note-on and note-off at the same tick still give a note of length 1.
                    n.length = std::max<std::int64_t>(arith::sat_sub(tick, p.tick), 1);
                    n.pitch = data[0];
                    n.velocity = p.velocity;
                    n.release_velocity = type == 0x80 ? data[1] : 64;
                    n.channel = channel;
                    track.notes.push_back(n);
                }
            } else {
                CtrlEvent c;
                c.tick = tick;
                c.channel = channel;
                switch (type) {
                case 0xA0:
                    c.kind = CtrlKind::poly_pressure(data[0]), c.value = data[1];
                    break;
                case 0xB0:
                    c.kind = CtrlKind::cc(data[0]), c.value = data[1];
                    break;
                case 0xC0:
                    c.kind = CtrlKind::program(), c.value = data[0];
                    break;
                case 0xD0:
                    c.kind = CtrlKind::channel_pressure(), c.value = data[0];
                    break;
                default:
                    // The low seven bits come first. Bytes 00 40 give 0 + 128 * 64 - 8192 = 0, the
                    // centre.
                    c.kind = CtrlKind::pitch_bend(), c.value = data[0] + 128 * data[1] - 8192;
                    break;
                }
                track.ctrls.push_back(c);
            }
            continue;
        }

        if (status == 0xF0 || status == 0xF7) {
            // System-exclusive data is skipped by its length, and it cancels running status, so
            // the next channel message needs a status byte.
            running = 0;
            std::uint32_t length = 0;
            if (!read_vlq(pos, end, length))
                return false;
            // pos does not exceed end here, so the subtraction cannot wrap.
            if (length > end - pos)
                return fail(at(SmfErrorKind::UnexpectedEnd, pos));
            pos += length;
            continue;
        }

        if (status != 0xFF)
            return fail(invalid(message_pos, "system real-time/common status in a track"));

        running = 0;
        if (pos >= end)
            return fail(at(SmfErrorKind::UnexpectedEnd, end));
        const std::uint8_t meta = bytes[pos++];
        std::uint32_t length = 0;
        if (!read_vlq(pos, end, length))
            return false;
        if (length > end - pos)
            return fail(at(SmfErrorKind::UnexpectedEnd, pos));
        const auto data = bytes.subspan(pos, length);
        pos += length;

        // End of track finishes the loop even if the chunk has bytes left; read moves on by the
        // chunk's declared length. The event's own delta is already in `tick`, so notes still
        // sounding last until it.
        if (meta == 0x2F)
            break;
        switch (meta) {
        case 0x03:
            // The first name event wins, even if its text is empty, which is why a flag is kept
            // instead of testing the string.
            if (!named) {
                track.name = utf8_lossy(data);
                named = true;
            }
            break;
        case 0x06:
            file.markers.push_back({tick, utf8_lossy(data)});
            break;
        case 0x51:
            // Microseconds per quarter note in 24 bits: 07 A1 20 is 500000, that is 120 bpm. Zero
            // would divide by zero and is ignored, as is an event of another length.
            if (length == 3) {
                const std::uint32_t us =
                    (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
                if (us != 0)
                    file.tempos.push_back({tick, 60'000'000.0 / us});
            }
            break;
        case 0x58:
            // The denominator is stored as an exponent of two, so 3 means 8. An exponent of 7
            // gives 128, the largest power that fits the 8-bit field; events beyond it are
            // skipped.
            if (length >= 2 && data[0] != 0 && data[1] <= 7)
                file.meters.push_back({tick, data[0], static_cast<std::uint8_t>(1u << data[1])});
            break;
        case 0x59: {
            // The byte is signed: FD reads as -3, three flats.
            const auto sharps = static_cast<std::int8_t>(data.size() >= 1 ? data[0] : 0);
            if (length >= 2 && sharps >= -7 && sharps <= 7)
                file.keys.push_back({tick, sharps, data[1] == 1});
            break;
        }
        default:
            break;
        }
    }

    // Notes still sounding end with the track, in channel and key order, oldest first.
    for (std::size_t index = 0; index < pending.size(); ++index) {
        // The index splits back into its parts: 188 is channel 1, pitch 60. Emptying the queues
        // here also readies them for the next track.
        PendingQueue& q = pending[index];
        while (!q.empty()) {
            const Pending p = q.pop();
            Note n;
            n.start = p.tick;
            n.length = std::max<std::int64_t>(arith::sat_sub(tick, p.tick), 1);
            n.pitch = static_cast<std::uint8_t>(index % 128);
            n.velocity = p.velocity;
            n.release_velocity = 64;
            n.channel = static_cast<std::uint8_t>(index / 128);
            track.notes.push_back(n);
        }
    }

    // Notes were stored when they ended, so a long note sits behind shorter ones that began after
    // it; this puts them in order of start.
    std::stable_sort(track.notes.begin(), track.notes.end(), [](const Note& a, const Note& b) {
        return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
               std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
    });
    // Stable, so controllers that share a tick keep their file order, which matters where one
    // message prepares the next.
    std::stable_sort(track.ctrls.begin(), track.ctrls.end(),
                     [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; });
    return true;
}

// The lists are filled track after track, so a later track's event at tick 0 may stand behind an
// earlier track's at 960. Among equal ticks the earlier track stays first.
template <class T> void sort_by_tick(std::vector<T>& v) {
    std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.tick < b.tick; });
}

// ---------------------------------------------------------------------------
// Writing

struct OutEvent {
    std::int64_t tick = 0;
    // Lower goes first. In a note track the name has 0, note-offs 1, controllers 2 and note-ons 3,
    // so a key struck again at the tick where it ends is released before it sounds, and
    // controllers take effect before the new note. In the conductor track tempo, meter, key and
    // marker follow in that order.
    std::uint8_t order = 0; // position among events of one tick
    std::uint8_t status = 0;
    std::uint8_t data[2] = {0, 0};
    std::uint8_t meta = 0; // meta type when status is 0xFF
    std::string meta_data;
};

OutEvent meta_event(std::int64_t tick, std::uint8_t order, std::uint8_t type, std::string data) {
    OutEvent e;
    // Negative ticks move to 0, because the file stores unsigned gaps counted from 0.
    e.tick = std::max<std::int64_t>(tick, 0);
    e.order = order;
    e.status = 0xFF;
    e.meta = type;
    e.meta_data = std::move(data);
    return e;
}

// d1 can be left out for messages with one data byte; put_track does not write it for those.
OutEvent channel_event(std::int64_t tick, std::uint8_t order, std::uint8_t status, std::uint8_t d0,
                       std::uint8_t d1 = 0) {
    OutEvent e;
    e.tick = std::max<std::int64_t>(tick, 0);
    e.order = order;
    e.status = status;
    e.data[0] = d0;
    e.data[1] = d1;
    return e;
}

// Writes the shortest form, high groups first, with the top bit set on all but the last byte: 200
// splits into 48 and 01 and is written as 81 48. Zero still yields one byte, thanks to the
// do-while. Values over 28 bits set `error` and write nothing.
bool put_vlq(std::vector<std::uint8_t>& out, std::uint64_t value, std::optional<SmfError>& error) {
    if (value > kVlqMax) {
        error = vlq_overflow(value);
        return false;
    }
    std::uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
    return true;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Sorts `events` in place and appends them to `out` as one MTrk chunk. The body is built apart
// because its length stands in front of it; this also leaves `out` unchanged on failure. A gap of
// more than 268,435,455 ticks between two events is such a failure.
std::optional<SmfError> put_track(std::vector<std::uint8_t>& out, std::vector<OutEvent>& events) {
    std::stable_sort(events.begin(), events.end(), [](const OutEvent& a, const OutEvent& b) {
        return std::tie(a.tick, a.order) < std::tie(b.tick, b.order);
    });
    std::vector<std::uint8_t> body;
    std::optional<SmfError> error;
    std::int64_t previous_tick = 0;
    std::uint8_t running = 0;
    for (const OutEvent& e : events) {
        // Not negative: ticks start at 0 or later and the sort has put them in rising order.
        if (!put_vlq(body, static_cast<std::uint64_t>(e.tick - previous_tick), error))
            return error;
        previous_tick = e.tick;
        if (e.status == 0xFF) {
            // A meta event ends running status, as read_track assumes too, so the next channel
            // message repeats its status byte.
            running = 0;
            body.push_back(0xFF);
            body.push_back(e.meta);
            if (!put_vlq(body, e.meta_data.size(), error))
                return error;
            body.insert(body.end(), e.meta_data.begin(), e.meta_data.end());
            continue;
        }
        // A status equal to the previous one is left out: three note-ons in a row on one channel
        // write their status byte once.
        if (e.status != running)
            body.push_back(e.status);
        running = e.status;
        body.push_back(e.data[0]);
        if ((e.status & 0xE0) != 0xC0)
            body.push_back(e.data[1]);
    }
    // The closing end-of-track event, with a delta of 0, so the track ends at the tick of its last
    // event.
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    // Has to precede the cast to 32 bits, which would cut a larger size down silently.
    if (body.size() > kChunkBodyMax)
        return write_failed("track larger than 4 GiB");
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return std::nullopt;
}

std::uint8_t clamp7(std::int64_t v) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 127));
}

// Fills `events` for one track, in no particular time order; put_track sorts them later.
// Out-of-range values are forced into range instead of being refused.
std::optional<SmfError> note_track_events(const SmfTrack& track, std::vector<OutEvent>& events) {
    if (!track.name.empty())
        events.push_back(meta_event(0, 0, 0x03, track.name));

    // Notes of one channel and key must not overlap in the file, or a reader
    // would pair the note-offs with the wrong note-ons.
    struct Span {
        // Ticks after clamping, from start up to but not including end. Entry i belongs to
        // track.notes[i].
        std::int64_t start, end;
        std::uint8_t channel, pitch;
        bool dropped = false;
    };
    std::vector<Span> spans;
    spans.reserve(track.notes.size());
    for (const Note& n : track.notes) {
        const std::int64_t s = std::max<std::int64_t>(n.start, 0);
        // A note that starts before 0 loses that part: start -100 with length 150 becomes 0-50.
        // One that ends before 0 as well shrinks to 0-1.
        const std::int64_t e =
            std::max(std::max<std::int64_t>(arith::sat_add(n.start, n.length), 0), arith::sat_add(s, 1));
        spans.push_back({s, e, static_cast<std::uint8_t>(n.channel & 0x0F),
                         static_cast<std::uint8_t>(std::min<int>(n.pitch, 127))});
    }
    // Indices are sorted instead of the spans, so that spans[i] still lines up with the note
    // holding its velocities.
    std::vector<std::size_t> order(spans.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Span &x = spans[a], &y = spans[b];
        // The negated end puts the longest of several notes with one start first; that one is kept
        // and the others are dropped.
        return std::make_tuple(x.channel, x.pitch, x.start, -x.end) <
               std::make_tuple(y.channel, y.pitch, y.start, -y.end);
    });
    Span* current = nullptr;
    for (std::size_t i : order) {
        Span& n = spans[i];
        if (current && current->channel == n.channel && current->pitch == n.pitch) {
            if (current->start == n.start) {
                n.dropped = true;
                continue;
            }
            // The earlier note gives way: 0-960 followed by 480-1440 becomes 0-480. Its length
            // stays positive, since the starts differ and are in rising order.
            current->end = std::min(current->end, n.start);
        }
        current = &n;
    }

    for (std::size_t i = 0; i < spans.size(); ++i) {
        const Span& n = spans[i];
        if (n.dropped)
            continue;
        // A note-on with velocity 0 would be read back as a note-off, so it is raised to 1.
        const std::uint8_t velocity = track.notes[i].velocity == 0 ? 1 : clamp7(track.notes[i].velocity);
        events.push_back(channel_event(n.start, 3, 0x90 | n.channel, n.pitch, velocity));
        events.push_back(
            channel_event(n.end, 1, 0x80 | n.channel, n.pitch, clamp7(track.notes[i].release_velocity)));
    }

    for (const CtrlEvent& c : track.ctrls) {
        const std::uint8_t channel = c.channel & 0x0F;
        const std::uint8_t number = clamp7(c.kind.number);
        switch (c.kind.type) {
        case CtrlKind::Type::Cc:
            events.push_back(channel_event(c.tick, 2, 0xB0 | channel, number, clamp7(c.value)));
            break;
        case CtrlKind::Type::PitchBend: {
            // The reverse of the reader's formula: 0 becomes 8192, written as low 0 and high 64.
            // The 64-bit sum avoids overflow for extreme values.
            const auto v = std::clamp<std::int64_t>(std::int64_t{c.value} + 8192, 0, 16383);
            events.push_back(channel_event(c.tick, 2, 0xE0 | channel, v & 0x7F, (v >> 7) & 0x7F));
            break;
        }
        case CtrlKind::Type::ChannelPressure:
            events.push_back(channel_event(c.tick, 2, 0xD0 | channel, clamp7(c.value)));
            break;
        case CtrlKind::Type::PolyPressure:
            events.push_back(channel_event(c.tick, 2, 0xA0 | channel, number, clamp7(c.value)));
            break;
        case CtrlKind::Type::Program:
            events.push_back(channel_event(c.tick, 2, 0xC0 | channel, clamp7(c.value)));
            break;
        }
    }
    return std::nullopt;
}

// Builds the events of the leading track from the file-level lists. An unusable tempo or meter
// stops the write with an error, while a key outside its range is clamped.
std::optional<SmfError> conductor_events(const SmfFile& file, std::vector<OutEvent>& events) {
    for (const SmfTempo& t : file.tempos) {
        if (!std::isfinite(t.bpm) || !(t.bpm > 0))
            return write_failed(fmt::format("invalid tempo {} bpm", decimal_text(t.bpm)));
        // The field has 24 bits, so tempos under about 3.58 bpm are stored as its maximum.
        // Rounding to whole microseconds means a tempo may return slightly changed: 130 bpm is
        // stored as 461538 and reads back as about 130.0001.
        const std::int64_t us =
            std::clamp<std::int64_t>(arith::round_i64(60'000'000.0 / t.bpm), 1, 0xFF'FFFF);
        std::string data = {static_cast<char>(us >> 16), static_cast<char>(us >> 8), static_cast<char>(us)};
        events.push_back(meta_event(t.tick, 0, 0x51, std::move(data)));
    }
    for (const SmfMeter& m : file.meters) {
        // Zero needs its own test because 0 & (0 - 1) is 0 and would pass as a power of two.
        if (m.denominator == 0 || (m.denominator & (m.denominator - 1)) != 0)
            return write_failed(fmt::format("meter denominator {} is not a power of two", m.denominator));
        const int log2 = std::countr_zero(static_cast<unsigned>(m.denominator));
        // The denominator goes out as its exponent, so 8 is written as 3. The last two bytes are
        // constants, which read_track ignores.
        std::string data = {static_cast<char>(m.numerator), static_cast<char>(log2), 24, 8};
        events.push_back(meta_event(m.tick, 1, 0x58, std::move(data)));
    }
    for (const SmfKey& k : file.keys) {
        const auto sharps = std::clamp<int>(k.sharps, -7, 7);
        std::string data = {static_cast<char>(sharps), static_cast<char>(k.minor ? 1 : 0)};
        events.push_back(meta_event(k.tick, 2, 0x59, std::move(data)));
    }
    for (const SmfMarker& m : file.markers)
        events.push_back(meta_event(m.tick, 3, 0x06, m.text));
    return std::nullopt;
}

} // namespace

std::string SmfError::message() const {
    const fmt::string_view text = kind_text(kind);
    switch (kind) {
    case SmfErrorKind::NotSmf:
        return std::string(text.data(), text.size());
    case SmfErrorKind::UnexpectedEnd:
    case SmfErrorKind::VlqTooLong:
        return fmt::format(fmt::runtime(text), offset);
    case SmfErrorKind::ChunkTooLong:
        return fmt::format(fmt::runtime(text), length, offset);
    case SmfErrorKind::InvalidData:
        return fmt::format(fmt::runtime(text), offset, detail);
    case SmfErrorKind::UnsupportedFile:
    case SmfErrorKind::WriteFailed:
        return fmt::format(fmt::runtime(text), detail);
    case SmfErrorKind::TooManyEvents:
    case SmfErrorKind::TooManyTracks:
        return fmt::format(fmt::runtime(text), limit);
    }
    return {};
}

namespace smf {

// Takes the file's bytes and stops at the first error, so no partial result is returned. Chunks
// are found by walking from length to length; the track count stated in the header is not
// consulted, and chunks of an unknown type are skipped.
Result<SmfFile, SmfError> read(std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = bytes.size();
    const std::uint8_t* p = bytes.data();
    if (size < 4 || p[0] != 'M' || p[1] != 'T' || p[2] != 'h' || p[3] != 'd')
        return err(at(SmfErrorKind::NotSmf, 0));
    if (size < 8)
        return err(at(SmfErrorKind::UnexpectedEnd, 4));

    // Every offset and sum below is 64-bit: a declared length near 4 GiB must not wrap.
    const std::uint64_t header_length = be32(p + 4);
    if (header_length < 6)
        return err(invalid(4, "header chunk shorter than 6 bytes"));
    // Once this passes there are at least 14 bytes, so the format and division fields below can be
    // read without further tests.
    if (8 + header_length > size) {
        SmfError e = at(SmfErrorKind::ChunkTooLong, 4);
        e.length = header_length;
        return err(std::move(e));
    }
    const std::uint16_t format = be16(p + 8);
    if (format > 2) {
        SmfError e = at(SmfErrorKind::UnsupportedFile, 0);
        e.detail = "SMF format greater than 2";
        return err(std::move(e));
    }

    // On the heap because the 2048 queues are stored inside the object, which is large for a stack
    // frame.
    auto reader = std::make_unique<FileReader>();
    reader->bytes = bytes;
    const std::uint16_t division = be16(p + 12);
    if ((division & 0x8000) == 0) {
        if (division == 0)
            return err(invalid(12, "division of 0 ticks per quarter note"));
        reader->scale = {kTicksPerQuarter, division};
    } else {
        // SMPTE time: seconds map to 1920 ticks, that is 120 quarter notes per minute.
        const auto fps = static_cast<std::int8_t>(division >> 8);
        const std::int64_t ticks_per_frame = division & 0xFF;
        if ((fps != -24 && fps != -25 && fps != -29 && fps != -30) || ticks_per_frame == 0)
            return err(invalid(12, "invalid SMPTE division"));
        if (fps == -29) {
            // Code -29 stands for 30000 / 1001 frames per second, so the 1001 goes into the
            // numerator to keep the ratio exact.
            reader->scale = {1920 * 1001, 30000 * ticks_per_frame};
        } else {
            // At 25 frames of 40 ticks a second has 1000 file ticks, and the scale is 1920 / 1000:
            // file tick 500 becomes 960.
            reader->scale = {1920, -fps * ticks_per_frame};
        }
    }

    SmfFile& file = reader->file;
    // Uses the declared header length, so a header longer than 6 bytes has its extra part skipped.
    std::uint64_t o = 8 + header_length;
    while (o < size) {
        // The reported offset tells which field is cut short: o for the chunk type, o + 4 for its
        // length.
        if (size - o < 4)
            return err(at(SmfErrorKind::UnexpectedEnd, o));
        if (size - o < 8)
            return err(at(SmfErrorKind::UnexpectedEnd, o + 4));
        const std::uint64_t length = be32(p + o + 4);
        // Eight bytes are known to be present here, so size - o - 8 cannot wrap.
        if (length > size - o - 8) {
            SmfError e = at(SmfErrorKind::ChunkTooLong, o);
            e.length = length;
            return err(std::move(e));
        }
        const bool is_track = p[o] == 'M' && p[o + 1] == 'T' && p[o + 2] == 'r' && p[o + 3] == 'k';
        if (is_track) {
            if (file.tracks.size() >= kMaxTracks) {
                SmfError e = at(SmfErrorKind::TooManyTracks, o);
                e.limit = kMaxTracks;
                return err(std::move(e));
            }
            SmfTrack track;
            if (!reader->read_track(o + 8, o + 8 + length, track))
                return err(std::move(*reader->error));
            file.tracks.push_back(std::move(track));
        }
        o += 8 + length;
    }

    sort_by_tick(file.tempos);
    sort_by_tick(file.meters);
    sort_by_tick(file.markers);
    sort_by_tick(file.keys);

    // A format-1 file usually leads with a conductor track of tempo and meter
    // events only; it carries nothing a track of the session could hold.
    if (format == 1 && !file.tracks.empty()) {
        const bool any_conductor_events =
            !file.tempos.empty() || !file.meters.empty() || !file.keys.empty() || !file.markers.empty();
        if (any_conductor_events || file.tracks.size() > 1) {
            const SmfTrack& first = file.tracks.front();
            // The first track goes if it has no notes or controllers and others follow it,
            // whatever its name. A lone empty track goes only when it is unnamed and the file has
            // tempo, meter, key or marker events.
            if (first.notes.empty() && first.ctrls.empty() && (file.tracks.size() > 1 || first.name.empty()))
                file.tracks.erase(file.tracks.begin());
        }
    }
    file.format = format;
    // `file` is a reference into the reader, so without the explicit move the lists would be
    // copied.
    return std::move(file);
}

// Ignores file.format and writes format 1. A file with empty lists gives a bare 14-byte header
// with a track count of 0.
Result<std::vector<std::uint8_t>, SmfError> write(const SmfFile& file) {
    // Tracks alone also call for a conductor track. It is what read removes from the front, so the
    // first real track survives a round trip even when it is empty.
    const bool conductor = !file.tracks.empty() || !file.tempos.empty() || !file.meters.empty() ||
                           !file.keys.empty() || !file.markers.empty();
    const std::size_t track_count = conductor ? file.tracks.size() + 1 : 0;
    if (track_count > kMaxWrittenTracks)
        return err(write_failed("more than 65535 tracks"));

    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    out.push_back(static_cast<std::uint8_t>(track_count >> 8));
    out.push_back(static_cast<std::uint8_t>(track_count));
    // 960 is written as the bytes 03 C0; its top bit is clear, which marks ticks per quarter note
    // and not SMPTE time.
    out.push_back(kTicksPerQuarter >> 8);
    out.push_back(kTicksPerQuarter & 0xFF);
    if (!conductor)
        return out;

    std::vector<OutEvent> events;
    if (auto e = conductor_events(file, events))
        return err(std::move(*e));
    if (auto e = put_track(out, events))
        return err(std::move(*e));
    for (const SmfTrack& track : file.tracks) {
        // The list is reused between tracks, so the previous track's events must be cleared first.
        events.clear();
        if (auto e = note_track_events(track, events))
            return err(std::move(*e));
        if (auto e = put_track(out, events))
            return err(std::move(*e));
    }
    return out;
}

} // namespace smf

} // namespace velmora::midi
