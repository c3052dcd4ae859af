/*
 * Declares the binary contract between a VST3 host and a plug-in module, with one small helper,
 * same_id, as its only function body. A module's factory lists class records and creates objects
 * by class id, and queryInterface then moves from one interface of an object to another by a
 * 16-byte id. For each audio block a ProcessData record carries pointers to sample buffers,
 * parameter queues, event lists and the transport. The assertions at the end pin the records'
 * sizes and offsets, but nothing there checks the order of virtual methods or the id bytes, so
 * those have to be kept by hand.
 */
#pragma once

// The VST3 component interfaces as this platform lays them out (Linux x86_64,
// System V calling convention, Itanium vtables). Our own declarations: plain
// abstract classes whose methods sit in the vtable in declaration order,
// inherited ones first, and no virtual destructors (one would shift every
// slot). Records use natural alignment. Every size and offset is checked
// below, because a mismatch is silent memory corruption inside somebody
// else's library. The test plug-ins include this file too.
//
// Platform facts worth repeating: result codes are small integers here
// (ok = 0, false = 1, no interface = -1), so compare with kResultOk; ids are
// 16 bytes whose hexadecimal text is simply the bytes in memory order; text
// that is not 8-bit is UTF-16 in char16_t (never wchar_t, which is 4 bytes).

#include <cstddef>
#include <cstdint>

namespace velmora::vst3::abi {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using char16 = char16_t;
using String128 = char16[128];
using TUID = char[16];
using FIDString = const char*;
using ParamID = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;
using TSamples = std::int64_t;
using TQuarterNotes = double;
using SampleRate = double;
using MediaType = std::int32_t;
using BusDirection = std::int32_t;
using BusType = std::int32_t;
using IoMode = std::int32_t;
using UnitID = std::int32_t;
using CtrlNumber = std::int16_t;
using Sample32 = float;

// Success is zero, so a result used as a condition reads backwards: `if (result)` is taken on
// failure. kResultOk and kResultTrue share the value 0, so a finished action and a "yes" answer
// look the same.
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = 0;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
// The one negative code here, so a test such as `result > 0` for failure would miss it.
inline constexpr tresult kNoInterface = -1;

// Interface ids, the 16 bytes in memory order.
struct Iid {
    // Unsigned, because a braced initialiser such as 0xC0 would be a narrowing error in plain
    // char, which is signed on this platform. queryInterface takes a `const char*`, so passing
    // these bytes needs a cast.
    unsigned char bytes[16];
};
// These ids must equal, byte for byte, the ones the other side was built with. A wrong byte still
// compiles and passes the layout checks; the interface is then simply reported as not supported.
inline constexpr Iid kFUnknownIid{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x46}};
inline constexpr Iid kIPluginBaseIid{{0x22, 0x88, 0x8D, 0xDB, 0x15, 0x6E, 0x45, 0xAE, 0x83, 0x58, 0xB3, 0x48,
                                      0x08, 0x19, 0x06, 0x25}};
inline constexpr Iid kIPluginFactoryIid{{0x7A, 0x4D, 0x81, 0x1C, 0x52, 0x11, 0x4A, 0x1F, 0xAE, 0xD9, 0xD2,
                                         0xEE, 0x0B, 0x43, 0xBF, 0x9F}};
inline constexpr Iid kIPluginFactory2Iid{{0x00, 0x07, 0xB6, 0x50, 0xF2, 0x4B, 0x4C, 0x0B, 0xA4, 0x64, 0xED,
                                          0xB9, 0xF0, 0x0B, 0x2A, 0xBB}};
inline constexpr Iid kIComponentIid{{0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01, 0x92, 0x8E, 0xBB, 0xEE,
                                     0x25, 0x69, 0x78, 0x02}};
inline constexpr Iid kIAudioProcessorIid{{0x42, 0x04, 0x3F, 0x99, 0xB7, 0xDA, 0x45, 0x3C, 0xA5, 0x69, 0xE7,
                                          0x9D, 0x9A, 0xAE, 0xC3, 0x3D}};
inline constexpr Iid kIEditControllerIid{{0xDC, 0xD7, 0xBB, 0xE3, 0x77, 0x42, 0x44, 0x8D, 0xA8, 0x74, 0xAA,
                                          0xCC, 0x97, 0x9C, 0x75, 0x9E}};
inline constexpr Iid kIConnectionPointIid{{0x70, 0xA4, 0x15, 0x6F, 0x6E, 0x6E, 0x40, 0x26, 0x98, 0x91, 0x48,
                                           0xBF, 0xAA, 0x60, 0xD8, 0xD1}};
inline constexpr Iid kIMessageIid{{0x93, 0x6F, 0x03, 0x3B, 0xC6, 0xC0, 0x47, 0xDB, 0xBB, 0x08, 0x82, 0xF8,
                                   0x13, 0xC1, 0xE6, 0x13}};
inline constexpr Iid kIAttributeListIid{{0x1E, 0x5F, 0x0A, 0xEB, 0xCC, 0x7F, 0x45, 0x33, 0xA2, 0x54, 0x40,
                                         0x11, 0x38, 0xAD, 0x5E, 0xE4}};
inline constexpr Iid kIComponentHandlerIid{{0x93, 0xA0, 0xBE, 0xA3, 0x0B, 0xD0, 0x45, 0xDB, 0x8E, 0x89, 0x0B,
                                            0x0C, 0xC1, 0xE4, 0x6A, 0xC6}};
inline constexpr Iid kIHostApplicationIid{{0x58, 0xE5, 0x95, 0xCC, 0xDB, 0x2D, 0x49, 0x69, 0x8B, 0x6A, 0xAF,
                                           0x8C, 0x36, 0xA6, 0x64, 0xE5}};
inline constexpr Iid kIBStreamIid{{0xC3, 0xBF, 0x6E, 0xA2, 0x30, 0x99, 0x47, 0x52, 0x9B, 0x6B, 0xF9, 0x90,
                                   0x1E, 0xE3, 0x3E, 0x9B}};
inline constexpr Iid kIMidiMappingIid{{0xDF, 0x0F, 0xF9, 0xF7, 0x49, 0xB7, 0x46, 0x69, 0xB6, 0x3A, 0xB7, 0x32,
                                       0x7A, 0xDB, 0xF5, 0xE5}};
inline constexpr Iid kIParameterChangesIid{{0xA4, 0x77, 0x96, 0x63, 0x0B, 0xB6, 0x4A, 0x56, 0xB4, 0x43, 0x84,
                                            0xA8, 0x46, 0x6F, 0xEB, 0x9D}};
inline constexpr Iid kIParamValueQueueIid{{0x01, 0x26, 0x3A, 0x18, 0xED, 0x07, 0x4F, 0x6F, 0x98, 0xC9, 0xD3,
                                           0x56, 0x46, 0x86, 0xF9, 0xBA}};
inline constexpr Iid kIEventListIid{{0x3A, 0x2C, 0x42, 0x14, 0x34, 0x63, 0x49, 0xFE, 0xB2, 0xC4, 0xF3, 0x97,
                                     0xB9, 0x69, 0x5A, 0x44}};
inline constexpr Iid kIPlugViewIid{{0x5B, 0xC3, 0x25, 0x07, 0xD0, 0x60, 0x49, 0xEA, 0xA6, 0x15, 0x1B, 0x52,
                                    0x2B, 0x75, 0x5B, 0x29}};
inline constexpr Iid kIPlugFrameIid{{0x36, 0x7F, 0xAF, 0x01, 0xAF, 0xA9, 0x46, 0x93, 0x8D, 0x4D, 0xA2, 0xA0,
                                     0xED, 0x08, 0x82, 0xA3}};

// Compares exactly 16 bytes and looks for no terminator, since an id may hold zero bytes:
// kFUnknownIid starts with eight of them, where a string compare would stop at once. `a` must be
// null or point to at least 16 readable bytes. Null matches no id.
inline bool same_id(const void* a, const Iid& b) {
    if (!a)
        return false;
    // Read as unsigned to match Iid. Through plain char the byte 0xC0 would become -64 and would
    // not equal the 192 stored in `b`, so equal ids would compare as different.
    const auto* p = static_cast<const unsigned char*>(a);
    for (int i = 0; i < 16; ++i)
        if (p[i] != b.bytes[i])
            return false;
    return true;
}

// ---- records ----

struct PFactoryInfo {
    // The three text fields take 64 + 256 + 128 = 448 bytes, which puts flags at 448 with no
    // padding. The type does not promise a terminator inside an array, so a reader has to bound
    // itself by the array's size.
    char vendor[64];
    char url[256];
    char email[128];
    std::int32_t flags;
};

// What getClassInfo fills for one factory index. The cid is the raw 16-byte id that createInstance
// takes, and category tells an audio class from a controller class. The size is 16 + 4 + 32 + 64 =
// 116 bytes.
struct PClassInfo {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
};

// Starts with the same four fields at the same offsets as PClassInfo and goes on with classFlags
// at 116. The records are not interchangeable as output buffers: getClassInfo2 fills 440 bytes,
// which would run 324 bytes past the end of a PClassInfo.
struct PClassInfo2 {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
    std::uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// The UTF-16 form of a class record (not read by the host).
struct PClassInfoW {
    char cid[16];
    std::int32_t cardinality;
    char category[32];
    // Sixteen-bit text doubles this field to 128 bytes, which moves classFlags from 116 in
    // PClassInfo2 to 180 here. The id, category and subCategories stay 8-bit, so the offsets are
    // not a plain doubling.
    char16 name[64];
    std::uint32_t classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

// The largest 32-bit signed value, used as a class record's cardinality to say that the number of
// instances has no set limit.
inline constexpr std::int32_t kManyInstances = 0x7FFFFFFF;

// The id and three 256-byte strings end at 4 + 768 = 772, and stepCount ends at 776. That is a
// multiple of 8, so the double follows without padding. Changing a string's length would break
// this alignment as well as the offsets.
struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Zero means a continuous parameter; otherwise it counts the steps between values, one less
    // than the number of values. With 3 there are four positions, at 0, 1/3, 2/3 and 1 on the
    // normalized scale.
    std::int32_t stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    std::int32_t flags;
};

// Bits of ParameterInfo::flags, to be tested with `&` rather than `==`. An automatable bypass
// switch, for example, has 1 + 65536 = 65537, which equals neither constant.
inline constexpr std::int32_t kCanAutomate = 1;
inline constexpr std::int32_t kIsReadOnly = 2;
inline constexpr std::int32_t kIsWrapAround = 4;
inline constexpr std::int32_t kIsList = 8;
inline constexpr std::int32_t kIsHidden = 16;
inline constexpr std::int32_t kIsProgramChange = 32768;
inline constexpr std::int32_t kIsBypass = 65536;

// Filled by IComponent::getBusInfo for one media type, direction and index. Three integers and the
// 256-byte name put busType at 268, so the record needs no padding and is 276 bytes.
struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    std::int32_t channelCount;
    String128 name;
    BusType busType;
    std::uint32_t flags;
};

struct RoutingInfo {
    MediaType mediaType;
    std::int32_t busIndex;
    std::int32_t channel;
};

inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr BusType kMain = 0;
inline constexpr BusType kAux = 1;
// A bit of BusInfo::flags that marks a bus meant to be active by default. It describes the bus;
// switching it on or off goes through activateBus.
inline constexpr std::uint32_t kDefaultActive = 1;

// An arrangement has one bit per speaker, so its channel count is the number of bits set: kStereo
// is 1 | 2 = 3, two channels. Mono has its own bit, so kSpeakerL alone is also one channel but
// does not equal kMono.
inline constexpr SpeakerArrangement kSpeakerL = 1;
inline constexpr SpeakerArrangement kSpeakerR = 2;
inline constexpr SpeakerArrangement kSpeakerM = 0x80000;
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = kSpeakerM;
inline constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

// Given to setupProcessing ahead of the audio calls. The three integers end at 12 and the double
// must start on a multiple of 8, so four bytes of padding put sampleRate at 16.
struct ProcessSetup {
    std::int32_t processMode;
    std::int32_t symbolicSampleSize;
    std::int32_t maxSamplesPerBlock;
    SampleRate sampleRate;
};

inline constexpr std::int32_t kRealtime = 0;
inline constexpr std::int32_t kPrefetch = 1;
inline constexpr std::int32_t kOffline = 2;
// Values for symbolicSampleSize, which decides the sample pointer to use in AudioBusBuffers.
// kSample32 is 0, so a zeroed setup asks for 32-bit samples.
inline constexpr std::int32_t kSample32 = 0;
inline constexpr std::int32_t kSample64 = 1;

// One bus of a block: an array of channel pointers, each leading to that channel's samples, not
// one interleaved buffer. Padding after numChannels puts the flags at 8, and the pointer union
// follows at 16.
struct AudioBusBuffers {
    std::int32_t numChannels;
    // One bit per channel, lowest bit first, set when that channel is silent. A stereo bus with
    // both channels silent has the value 3.
    std::uint64_t silenceFlags;
    // Both pointers share offset 16, and nothing in this record says which is meant. The
    // symbolicSampleSize of the enclosing ProcessData decides; picking the wrong one would read
    // two floats as one double.
    union {
        Sample32** channelBuffers32;
        double** channelBuffers64;
    };
};

struct Chord {
    std::uint8_t keyNote;
    std::uint8_t rootNote;
    std::int16_t chordMask;
};

struct FrameRate {
    std::uint32_t framesPerSecond;
    std::uint32_t flags;
};

// The transport for one block. Many fields mean something only when their bit is set in state, so
// check the bit before reading the field. Padding follows state, and four more bytes at the end
// round 108 up to 112.
struct ProcessContext {
    std::uint32_t state;
    SampleRate sampleRate;
    TSamples projectTimeSamples;
    std::int64_t systemTime;
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;
    std::int32_t timeSigNumerator;
    std::int32_t timeSigDenominator;
    Chord chord;
    std::int32_t smpteOffsetSubframes;
    FrameRate frameRate;
    std::int32_t samplesToNextClock;
};

// Bits of ProcessContext::state. The first three describe the transport; those ending in Valid say
// which fields were filled in. Playing with a known tempo and time signature gives 2 + 1024 + 8192
// = 9218.
inline constexpr std::uint32_t kPlaying = 2;
inline constexpr std::uint32_t kCycleActive = 4;
inline constexpr std::uint32_t kRecording = 8;
inline constexpr std::uint32_t kSystemTimeValid = 256;
inline constexpr std::uint32_t kProjectTimeMusicValid = 512;
inline constexpr std::uint32_t kTempoValid = 1024;
inline constexpr std::uint32_t kBarPositionValid = 2048;
inline constexpr std::uint32_t kCycleValid = 4096;
inline constexpr std::uint32_t kTimeSigValid = 8192;
inline constexpr std::uint32_t kContTimeValid = 131072;

// The noteId lets a later event refer to this particular note, even when the same pitch sounds
// more than once.
struct NoteOnEvent {
    std::int16_t channel;
    std::int16_t pitch;
    float tuning;
    float velocity;
    std::int32_t length;
    std::int32_t noteId;
};

// The fields are not in note-on order: velocity sits at 4 here and at 8 in NoteOnEvent, and tuning
// at 12 instead of 4. Reading a note-off through the note-on member would therefore take velocity
// for tuning.
struct NoteOffEvent {
    std::int16_t channel;
    std::int16_t pitch;
    float velocity;
    std::int32_t noteId;
    float tuning;
};

struct PolyPressureEvent {
    std::int16_t channel;
    std::int16_t pitch;
    float pressure;
    std::int32_t noteId;
};

// Holds a pointer, not the payload, so copying the event does not copy the bytes. Whoever supplies
// them must keep them alive for as long as the event is read.
struct DataEvent {
    std::uint32_t size;
    std::uint32_t type;
    const std::uint8_t* bytes;
};

struct NoteExpressionValueEvent {
    std::uint32_t typeId;
    std::int32_t noteId;
    double value;
};

// Four 16-bit fields fill the first 8 bytes, so the text pointer needs no padding. ScaleEvent has
// only three and reaches the same offset with two bytes of padding.
struct ChordEvent {
    std::int16_t root;
    std::int16_t bassNote;
    std::int16_t mask;
    std::uint16_t textLen;
    const char16* text;
};

struct ScaleEvent {
    std::int16_t root;
    std::int16_t mask;
    std::uint16_t textLen;
    const char16* text;
};

// Built from single bytes, so it is 4 bytes long with an alignment of 1. The last three are plain
// char, signed here, so a value above 127 would read as negative.
struct LegacyMIDICCOutEvent {
    std::uint8_t controlNumber;
    char channel;
    char value;
    char value2;
};

struct NoteExpressionTextEvent {
    std::uint32_t typeId;
    std::int32_t noteId;
    std::uint32_t textLen;
    const char16* text;
};

// A common header followed by a body chosen by type. The header's fields end at 20, but bodies
// holding a pointer or double need a multiple of 8, so the union starts at 24. Its largest member
// takes 24 bytes, giving 48 in all. sampleOffset counts from the start of the block.
struct Event {
    std::int32_t busIndex;
    std::int32_t sampleOffset;
    TQuarterNotes ppqPosition;
    std::uint16_t flags;
    std::uint16_t type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

// A bit of Event::flags, unlike the constants after it, which are whole values of Event::type.
// kNoteOffEvent is also 1, so mixing up the two fields would go unnoticed by the compiler.
inline constexpr std::uint16_t kIsLive = 1;
inline constexpr std::uint16_t kNoteOnEvent = 0;
inline constexpr std::uint16_t kNoteOffEvent = 1;
inline constexpr std::uint16_t kDataEvent = 2;
inline constexpr std::uint16_t kPolyPressureEvent = 3;

// Numbers 0 to 127 are the ordinary MIDI controllers; channel pressure and pitch bend, which are
// not controllers in MIDI, take the next two. Valid numbers thus run from 0 to 129, and a loop
// over them ends before kCountCtrlNumber.
inline constexpr CtrlNumber kAfterTouch = 128;
inline constexpr CtrlNumber kPitchBend = 129;
inline constexpr CtrlNumber kCountCtrlNumber = 130;

// Holds edges, not a size: width is right minus left and height is bottom minus top. With left 10
// and right 810 the view is 800 wide.
struct ViewRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// Units and program lists (not used by the host).
struct UnitInfo {
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    std::int32_t programListId;
};

struct ProgramListInfo {
    std::int32_t id;
    String128 name;
    std::int32_t programCount;
};

// A bit in the flags given to IComponentHandler::restartComponent. Several changes can be reported
// in one call, so test it with `&`.
inline constexpr std::int32_t kLatencyChanged = 8;

// Values for the mode argument of IBStream::seek. They match SEEK_SET, SEEK_CUR and SEEK_END on
// Linux.
inline constexpr std::int32_t kIBSeekSet = 0;
inline constexpr std::int32_t kIBSeekCur = 1;
inline constexpr std::int32_t kIBSeekEnd = 2;

// Compared with a class record's category by content, since the pointers differ between modules.
// The longer of the two names has 26 characters and fits the 32-byte field with its terminator.
inline constexpr const char* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char* kVstComponentControllerClass = "Component Controller Class";
inline constexpr const char* kEditor = "editor";
// Names the window system when asking isPlatformTypeSupported and when calling attached. With this
// type the `parent` argument carries an X11 window id converted to a pointer, not an address to
// follow.
inline constexpr const char* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// ---- interfaces ----

class FUnknown {
public:
    // `iid` points to 16 raw bytes, not terminated text. On success `*obj` holds a pointer that
    // already carries a reference, which the caller must release.
    virtual tresult queryInterface(const char* iid, void** obj) = 0;
    virtual std::uint32_t addRef() = 0;
    // Gives up one reference, and the object destroys itself when the last is gone. Do not use
    // `delete` through these types: with no virtual destructor, and memory that belongs to another
    // module, that would be undefined.
    virtual std::uint32_t release() = 0;
};

// Adds slots 3 and 4 after the three inherited ones. initialize comes before other use of the
// object, and terminate before its last reference is released.
class IPluginBase : public FUnknown {
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;
};

// The way into a module: ask countClasses, read the record at each index from 0 to the count minus
// one, then pass the chosen record's cid to createInstance.
class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual std::int32_t countClasses() = 0;
    virtual tresult getClassInfo(std::int32_t index, PClassInfo* info) = 0;
    // Both ids have a string type but are 16 raw bytes that may contain zeros, so they must not be
    // measured or copied as C strings.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

// Appends slot 7 to the base factory's table. Reach it through queryInterface with
// kIPluginFactory2Iid; casting a plain factory pointer could call past the end of a shorter table.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(std::int32_t index, PClassInfo2* info) = 0;
};

// Carries saved state between host and plug-in. A transfer may move fewer bytes than asked, so the
// count written back matters. Counts are 32-bit while positions are 64-bit, so one call moves at
// most 2^31 - 1 bytes.
class IBStream : public FUnknown {
public:
    virtual tresult read(void* buffer, std::int32_t numBytes, std::int32_t* numBytesRead) = 0;
    virtual tresult write(void* buffer, std::int32_t numBytes, std::int32_t* numBytesWritten) = 0;
    virtual tresult seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) = 0;
    virtual tresult tell(std::int64_t* pos) = 0;
};

class IComponent : public IPluginBase {
public:
    // Writes 16 raw bytes into the caller's buffer. The id is then given to the factory to create
    // the matching edit controller when that is a separate object.
    virtual tresult getControllerClassId(char* classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual std::int32_t getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, std::int32_t index, BusInfo* bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, std::int32_t index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
};

// The changes of one parameter within a block, as points of sample offset and normalized value.
// Points are kept in order of offset, so the last one holds the value at the end of the block.
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual std::int32_t getPointCount() = 0;
    virtual tresult getPoint(std::int32_t index, std::int32_t* sampleOffset, ParamValue* value) = 0;
    virtual tresult addPoint(std::int32_t sampleOffset, ParamValue value, std::int32_t* index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    virtual std::int32_t getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(std::int32_t index) = 0;
    // Takes the id by pointer and returns the queue itself, with its position written to `index`.
    // The result is a pointer, not a result code, so success is non-null here rather than zero.
    virtual IParamValueQueue* addParameterData(const ParamID* id, std::int32_t* index) = 0;
};

class IEventList : public FUnknown {
public:
    virtual std::int32_t getEventCount() = 0;
    // Copies the event into the caller's record. Pointers inside it, such as DataEvent::bytes,
    // still refer to the sender's memory.
    virtual tresult getEvent(std::int32_t index, Event* e) = 0;
    virtual tresult addEvent(Event* e) = 0;
};

// One block's work. inputs and outputs point to arrays with one entry per bus, not per channel;
// the channel count is in each entry. numSamples may not exceed the maxSamplesPerBlock given at
// setup. Five integers end at 20, and padding moves the first pointer to 24.
struct ProcessData {
    std::int32_t processMode;
    std::int32_t symbolicSampleSize;
    std::int32_t numSamples;
    std::int32_t numInputs;
    std::int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// Inherits FUnknown separately from IComponent, so get one from the other with queryInterface, not
// a cast. Arrangements and setupProcessing come first, then IComponent::setActive, then
// setProcessing, then process; stopping goes in reverse.
class IAudioProcessor : public FUnknown {
public:
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, std::int32_t numIns,
                                       SpeakerArrangement* outputs, std::int32_t numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, std::int32_t index, SpeakerArrangement* arr) = 0;
    // A yes/no question answered with a result code, so "yes" is 0. Treating the answer as a
    // boolean would reverse it.
    virtual tresult canProcessSampleSize(std::int32_t symbolicSampleSize) = 0;
    virtual std::uint32_t getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup* setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData* data) = 0;
    virtual std::uint32_t getTailSamples() = 0;
};

// Declared ahead because the frame and the view refer to each other: resizeView takes a view, and
// setFrame takes a frame.
class IPlugView;

class IPlugFrame : public FUnknown {
public:
    // Called by the plug-in to ask for a new size. The host resizes its window and then confirms
    // the size through the view's onSize.
    virtual tresult resizeView(IPlugView* view, ViewRect* newSize) = 0;
};

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    // Needs a type that isPlatformTypeSupported accepted, and is paired with removed, which must
    // come before the parent window goes away.
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, std::int16_t keyCode, std::int16_t modifiers) = 0;
    virtual tresult onKeyUp(char16 key, std::int16_t keyCode, std::int16_t modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* newSize) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;
};

// Implemented by the host and called by the controller when the user moves a control. beginEdit
// and endEdit bracket the performEdit calls for one parameter, so that a whole gesture can be
// recorded as one change.
class IComponentHandler : public FUnknown {
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(std::int32_t flags) = 0;
};

// The parameter and editor side of a plug-in. Setting a value here does not reach the audio side
// by itself; the host sends it to the processor through ProcessData::inputParameterChanges.
class IEditController : public IPluginBase {
public:
    // Receives the state saved by IComponent::getState, so the controller can match the processor.
    // setState below is for the controller's own data, a separate stream.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual std::int32_t getParameterCount() = 0;
    virtual tresult getParameterInfo(std::int32_t paramIndex, ParameterInfo* info) = 0;
    // Writes into a String128, though the parameter type shows only a pointer. A buffer shorter
    // than 128 units could be overrun.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized, char16* string) = 0;
    virtual tresult getParamValueByString(ParamID id, char16* string, ParamValue* valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    // Returns a view carrying a reference that the caller must release, or null when the plug-in
    // has no such view.
    virtual IPlugView* createView(FIDString name) = 0;
};

class IAttributeList : public FUnknown {
public:
    virtual tresult setInt(const char* id, std::int64_t value) = 0;
    virtual tresult getInt(const char* id, std::int64_t* value) = 0;
    virtual tresult setFloat(const char* id, double value) = 0;
    virtual tresult getFloat(const char* id, double* value) = 0;
    virtual tresult setString(const char* id, const char16* string) = 0;
    // The size is in bytes, not characters: a String128 buffer is 256, and passing 128 would offer
    // only half of it.
    virtual tresult getString(const char* id, char16* string, std::uint32_t sizeInBytes) = 0;
    virtual tresult setBinary(const char* id, const void* data, std::uint32_t sizeInBytes) = 0;
    // Hands back a pointer and a length instead of filling a buffer, so the caller must not free
    // the data.
    virtual tresult getBinary(const char* id, const void** data, std::uint32_t* sizeInBytes) = 0;
};

class IMessage : public FUnknown {
public:
    virtual const char* getMessageID() = 0;
    virtual void setMessageID(const char* id) = 0;
    virtual IAttributeList* getAttributes() = 0;
};

// Links the component and the controller so they can exchange messages. One connect call links one
// direction only, so each side is given the other.
class IConnectionPoint : public FUnknown {
public:
    virtual tresult connect(IConnectionPoint* other) = 0;
    virtual tresult disconnect(IConnectionPoint* other) = 0;
    virtual tresult notify(IMessage* message) = 0;
};

// The host's own object, given to plug-ins as the context of initialize. Through createInstance a
// plug-in obtains host-made messages to send with notify.
class IHostApplication : public FUnknown {
public:
    virtual tresult getName(char16* name) = 0;
    virtual tresult createInstance(char* cid, char* iid, void** obj) = 0;
};

class IMidiMapping : public FUnknown {
public:
    // Answers which parameter a MIDI controller drives on a given bus and channel. `*id` is
    // meaningful only when the result is kResultTrue; another code means there is no assignment.
    virtual tresult getMidiControllerAssignment(std::int32_t busIndex, std::int16_t channel,
                                                CtrlNumber midiControllerNumber, ParamID* id) = 0;
};

// Module exports.
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();
using GetFactoryProc = IPluginFactory* (*)();

// ---- layout checks ----

static_assert(sizeof(tresult) == 4 && sizeof(TBool) == 1 && sizeof(char16) == 2);
// An array of 128 two-byte units: 256 bytes, aligned to 2. It can therefore follow a 4-byte field
// without a gap, which the offsets of the records containing it rely on.
static_assert(sizeof(String128) == 256 && alignof(String128) == 2);
static_assert(sizeof(TUID) == 16);
static_assert(sizeof(FIDString) == 8 && sizeof(ParamValue) == 8 && sizeof(SpeakerArrangement) == 8);

static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, vendor) == 0 && offsetof(PFactoryInfo, url) == 64);
static_assert(offsetof(PFactoryInfo, email) == 320 && offsetof(PFactoryInfo, flags) == 448);

static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
static_assert(offsetof(PClassInfo, cid) == 0 && offsetof(PClassInfo, cardinality) == 16);
static_assert(offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);

static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
static_assert(offsetof(PClassInfo2, cid) == 0 && offsetof(PClassInfo2, cardinality) == 16);
static_assert(offsetof(PClassInfo2, category) == 20 && offsetof(PClassInfo2, name) == 52);
static_assert(offsetof(PClassInfo2, classFlags) == 116 && offsetof(PClassInfo2, subCategories) == 120);
static_assert(offsetof(PClassInfo2, vendor) == 248 && offsetof(PClassInfo2, version) == 312);
static_assert(offsetof(PClassInfo2, sdkVersion) == 376);

static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
static_assert(offsetof(PClassInfoW, cardinality) == 16 && offsetof(PClassInfoW, category) == 20);
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180);
static_assert(offsetof(PClassInfoW, subCategories) == 184 && offsetof(PClassInfoW, vendor) == 312);
static_assert(offsetof(PClassInfoW, version) == 440 && offsetof(PClassInfoW, sdkVersion) == 568);

static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
static_assert(offsetof(ParameterInfo, id) == 0 && offsetof(ParameterInfo, title) == 4);
static_assert(offsetof(ParameterInfo, shortTitle) == 260 && offsetof(ParameterInfo, units) == 516);
static_assert(offsetof(ParameterInfo, stepCount) == 772);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788);

static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
static_assert(offsetof(BusInfo, mediaType) == 0 && offsetof(BusInfo, direction) == 4);
static_assert(offsetof(BusInfo, channelCount) == 8 && offsetof(BusInfo, name) == 12);
static_assert(offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272);

static_assert(sizeof(RoutingInfo) == 12 && alignof(RoutingInfo) == 4);
static_assert(offsetof(RoutingInfo, busIndex) == 4 && offsetof(RoutingInfo, channel) == 8);

static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
static_assert(offsetof(ProcessSetup, processMode) == 0 && offsetof(ProcessSetup, symbolicSampleSize) == 4);
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8 && offsetof(ProcessSetup, sampleRate) == 16);

static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
static_assert(offsetof(AudioBusBuffers, numChannels) == 0 && offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);
static_assert(offsetof(AudioBusBuffers, channelBuffers64) == 16);

static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
static_assert(offsetof(ProcessData, processMode) == 0 && offsetof(ProcessData, symbolicSampleSize) == 4);
static_assert(offsetof(ProcessData, numSamples) == 8 && offsetof(ProcessData, numInputs) == 12);
static_assert(offsetof(ProcessData, numOutputs) == 16 && offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, outputs) == 32 && offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, outputParameterChanges) == 48 && offsetof(ProcessData, inputEvents) == 56);
static_assert(offsetof(ProcessData, outputEvents) == 64 && offsetof(ProcessData, processContext) == 72);

static_assert(sizeof(Chord) == 4 && alignof(Chord) == 2);
static_assert(sizeof(FrameRate) == 8 && alignof(FrameRate) == 4);
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
static_assert(offsetof(ProcessContext, state) == 0 && offsetof(ProcessContext, sampleRate) == 8);
static_assert(offsetof(ProcessContext, projectTimeSamples) == 16 && offsetof(ProcessContext, systemTime) == 24);
static_assert(offsetof(ProcessContext, continousTimeSamples) == 32);
static_assert(offsetof(ProcessContext, projectTimeMusic) == 40);
static_assert(offsetof(ProcessContext, barPositionMusic) == 48);
static_assert(offsetof(ProcessContext, cycleStartMusic) == 56 && offsetof(ProcessContext, cycleEndMusic) == 64);
static_assert(offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, timeSigNumerator) == 80);
static_assert(offsetof(ProcessContext, timeSigDenominator) == 84 && offsetof(ProcessContext, chord) == 88);
static_assert(offsetof(ProcessContext, smpteOffsetSubframes) == 92);
static_assert(offsetof(ProcessContext, frameRate) == 96);
static_assert(offsetof(ProcessContext, samplesToNextClock) == 104);

static_assert(sizeof(NoteOnEvent) == 20 && alignof(NoteOnEvent) == 4);
static_assert(offsetof(NoteOnEvent, pitch) == 2 && offsetof(NoteOnEvent, tuning) == 4);
static_assert(offsetof(NoteOnEvent, velocity) == 8 && offsetof(NoteOnEvent, length) == 12);
static_assert(offsetof(NoteOnEvent, noteId) == 16);
static_assert(sizeof(NoteOffEvent) == 16 && alignof(NoteOffEvent) == 4);
static_assert(offsetof(NoteOffEvent, pitch) == 2 && offsetof(NoteOffEvent, velocity) == 4);
static_assert(offsetof(NoteOffEvent, noteId) == 8 && offsetof(NoteOffEvent, tuning) == 12);
static_assert(sizeof(PolyPressureEvent) == 12 && alignof(PolyPressureEvent) == 4);
static_assert(offsetof(PolyPressureEvent, pitch) == 2 && offsetof(PolyPressureEvent, pressure) == 4);
static_assert(offsetof(PolyPressureEvent, noteId) == 8);
static_assert(sizeof(DataEvent) == 16 && alignof(DataEvent) == 8);
static_assert(offsetof(DataEvent, type) == 4 && offsetof(DataEvent, bytes) == 8);
static_assert(sizeof(NoteExpressionValueEvent) == 16 && alignof(NoteExpressionValueEvent) == 8);
static_assert(offsetof(NoteExpressionValueEvent, noteId) == 4 && offsetof(NoteExpressionValueEvent, value) == 8);
static_assert(sizeof(NoteExpressionTextEvent) == 24 && alignof(NoteExpressionTextEvent) == 8);
static_assert(offsetof(NoteExpressionTextEvent, noteId) == 4 && offsetof(NoteExpressionTextEvent, textLen) == 8);
static_assert(offsetof(NoteExpressionTextEvent, text) == 16);
static_assert(sizeof(ChordEvent) == 16 && alignof(ChordEvent) == 8);
static_assert(offsetof(ChordEvent, bassNote) == 2 && offsetof(ChordEvent, mask) == 4);
static_assert(offsetof(ChordEvent, textLen) == 6 && offsetof(ChordEvent, text) == 8);
static_assert(sizeof(ScaleEvent) == 16 && alignof(ScaleEvent) == 8);
static_assert(offsetof(ScaleEvent, mask) == 2 && offsetof(ScaleEvent, textLen) == 4);
static_assert(offsetof(ScaleEvent, text) == 8);
static_assert(sizeof(LegacyMIDICCOutEvent) == 4 && alignof(LegacyMIDICCOutEvent) == 1);
static_assert(offsetof(LegacyMIDICCOutEvent, channel) == 1 && offsetof(LegacyMIDICCOutEvent, value2) == 3);
static_assert(sizeof(Event) == 48 && alignof(Event) == 8);
static_assert(offsetof(Event, busIndex) == 0 && offsetof(Event, sampleOffset) == 4);
static_assert(offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16);
static_assert(offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24);
static_assert(offsetof(Event, noteOff) == 24 && offsetof(Event, polyPressure) == 24);
static_assert(offsetof(Event, data) == 24 && offsetof(Event, noteExpressionValue) == 24);
static_assert(offsetof(Event, noteExpressionText) == 24 && offsetof(Event, chord) == 24);
static_assert(offsetof(Event, scale) == 24 && offsetof(Event, midiCCOut) == 24);

static_assert(sizeof(UnitInfo) == 268 && alignof(UnitInfo) == 4);
static_assert(offsetof(UnitInfo, parentUnitId) == 4 && offsetof(UnitInfo, name) == 8);
static_assert(offsetof(UnitInfo, programListId) == 264);
static_assert(sizeof(ProgramListInfo) == 264 && alignof(ProgramListInfo) == 4);
static_assert(offsetof(ProgramListInfo, name) == 4 && offsetof(ProgramListInfo, programCount) == 260);

static_assert(sizeof(ViewRect) == 16 && alignof(ViewRect) == 4);
static_assert(offsetof(ViewRect, top) == 4 && offsetof(ViewRect, right) == 8 && offsetof(ViewRect, bottom) == 12);

// Every interface is one vtable pointer.
static_assert(sizeof(FUnknown) == 8 && sizeof(IComponent) == 8 && sizeof(IEditController) == 8);
// Single inheritance keeps even the derived interfaces at one pointer. These checks would catch a
// data member or a second base class, but not methods that were added, removed or reordered.
static_assert(sizeof(IAudioProcessor) == 8 && sizeof(IPluginFactory2) == 8);

} // namespace velmora::vst3::abi
