/*
 * Exercises the objects the host hands to a VST3 plug-in by calling them as a plug-in would,
 * without loading one. One test first pins the binary layout of the interfaces, since a plug-in
 * finds methods by table position alone. The others cover the host context, streams, parameter
 * queues, event and attribute lists, view frames and text conversion, mostly at their limits:
 * full, null, negative, out of range or busy. Objects come from make(), and interface pointers
 * obtained through a query or createInstance carry a reference that is released by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "vst3/host_objects.h"
#include "vst3/params.h"

namespace {

using namespace velmora::hosts::vst3;
namespace abi = velmora::vst3::abi;

// Interface ids are 16 raw bytes without a terminating zero, passed as a character pointer. They
// must not be treated as strings.
const char* iid(const abi::Iid& id) {
    return reinterpret_cast<const char*>(id.bytes);
}

// The vtable slot of a virtual method: the Itanium ABI keeps 1 + its byte
// offset in the first word of a member function pointer.
template <class M>
std::size_t slot(M method) {
    // Such a pointer is two words, the encoded offset and an adjustment of `this`, and only the
    // first is used. For release, the third virtual method, the offset is 16 with 8-byte pointers,
    // the word holds 17, and (17 - 1) / 8 gives slot 2.
    std::uintptr_t words[2] = {};
    static_assert(sizeof(method) == sizeof(words));
    std::memcpy(words, &method, sizeof words);
    return (words[0] - 1) / sizeof(void*);
}

TEST(Vst3Abi, MethodsSitInTheirSlots) {
    // Slots count from 0, and the three FUnknown methods take 0 to 2, so an interface derived
    // directly from it starts at 3. Longer chains go on from their parent: getClassInfo2 is 7
    // because IPluginFactory ends at 6. Inserting or reordering a virtual method shifts the slots
    // after it, and a plug-in would then call the wrong function.
    const std::vector<std::pair<std::size_t, std::size_t>> cases = {
        {slot(&abi::FUnknown::release), 2},
        {slot(&abi::IPluginBase::terminate), 4},
        {slot(&abi::IPluginFactory::createInstance), 6},
        {slot(&abi::IPluginFactory2::getClassInfo2), 7},
        {slot(&abi::IComponent::getControllerClassId), 5},
        {slot(&abi::IComponent::activateBus), 10},
        {slot(&abi::IComponent::getState), 13},
        {slot(&abi::IAudioProcessor::setBusArrangements), 3},
        {slot(&abi::IAudioProcessor::process), 9},
        {slot(&abi::IAudioProcessor::getTailSamples), 10},
        {slot(&abi::IEditController::setComponentState), 5},
        {slot(&abi::IEditController::getParamNormalized), 14},
        {slot(&abi::IEditController::createView), 17},
        {slot(&abi::IConnectionPoint::notify), 5},
        {slot(&abi::IMessage::getAttributes), 5},
        {slot(&abi::IAttributeList::getBinary), 10},
        {slot(&abi::IComponentHandler::restartComponent), 6},
        {slot(&abi::IHostApplication::createInstance), 4},
        {slot(&abi::IBStream::tell), 6},
        {slot(&abi::IMidiMapping::getMidiControllerAssignment), 3},
        {slot(&abi::IParameterChanges::addParameterData), 5},
        {slot(&abi::IParamValueQueue::addPoint), 6},
        {slot(&abi::IEventList::addEvent), 5},
        {slot(&abi::IPlugView::setFrame), 12},
        {slot(&abi::IPlugView::checkSizeConstraint), 14},
        {slot(&abi::IPlugFrame::resizeView), 3},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

TEST(Vst3HostObjects, HostContextAnswersBothSidesOfOneObject) {
    auto host = HostContext::make();
    void* out = nullptr;
    // The result travels as void*, so it must be the address of the requested interface's own part
    // of the object. A pointer to the other part would lead to the wrong method table.
    ASSERT_EQ(host->as_handler()->queryInterface(iid(abi::kIHostApplicationIid), &out), abi::kResultOk);
    EXPECT_EQ(out, static_cast<void*>(host->as_host()));
    static_cast<abi::IHostApplication*>(out)->release();
    ASSERT_EQ(host->as_host()->queryInterface(iid(abi::kIComponentHandlerIid), &out), abi::kResultOk);
    EXPECT_EQ(out, static_cast<void*>(host->as_handler()));
    // Both sides share one reference count. With the two queried references given back, only the
    // one held by `host` is left.
    EXPECT_EQ(static_cast<abi::IComponentHandler*>(out)->release(), 1u);
    EXPECT_EQ(host->as_host()->queryInterface(iid(abi::kIBStreamIid), &out), abi::kNoInterface);
    // A refused query also clears the output, which still held the handler's address from before.
    EXPECT_EQ(out, nullptr);

    abi::String128 name{};
    ASSERT_EQ(host->getName(name), abi::kResultOk);
    EXPECT_EQ(std::u16string(name), u"Velmora");
    EXPECT_EQ(host->getName(nullptr), abi::kInvalidArgument);

    // Messages and attribute lists, each only through its own interface.
    char* message = const_cast<char*>(iid(abi::kIMessageIid));
    char* list = const_cast<char*>(iid(abi::kIAttributeListIid));
    // Any non-null value will do here, so that the null check after the refused call proves the
    // output was cleared.
    out = &out;
    // The first id names the class and the second the interface wanted from it. A message cannot
    // be had as an attribute list.
    EXPECT_EQ(host->createInstance(message, list, &out), abi::kResultFalse);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(host->createInstance(message, message, &out), abi::kResultOk);
    auto* m = static_cast<abi::IMessage*>(out);
    EXPECT_STREQ(m->getMessageID(), "");
    m->setMessageID("hello");
    EXPECT_STREQ(m->getMessageID(), "hello");
    EXPECT_EQ(m->getAttributes()->setInt("n", 5), abi::kResultOk);
    // This was the last reference: fetching the attributes and writing to them has not added one
    // to the message.
    EXPECT_EQ(m->release(), 0u);
    // An attribute list may also be requested through the base interface FUnknown.
    ASSERT_EQ(host->createInstance(list, const_cast<char*>(iid(abi::kFUnknownIid)), &out), abi::kResultOk);
    static_cast<abi::IAttributeList*>(out)->release();
    EXPECT_EQ(host->createInstance(const_cast<char*>(iid(abi::kIBStreamIid)), list, &out), abi::kResultFalse);
    EXPECT_EQ(host->createInstance(nullptr, list, &out), abi::kInvalidArgument);
}

TEST(Vst3HostObjects, EditsAreClampedAndRestartFlagsKept) {
    auto host = HostContext::make();
    // Not a number cannot be clamped, so this edit is dropped and parameter 2 becomes the first
    // entry below.
    host->performEdit(1, std::nan(""));
    host->performEdit(2, 1.7);
    host->performEdit(3, 0.25);
    // The value is clamped to 0 and takes the place of the earlier one, which had been clamped to
    // 1. The entry keeps its position ahead of parameter 3.
    host->performEdit(2, -1.0); // replaces the earlier edit of 2
    // Of these 300 ids only 254 fit beside parameters 2 and 3. The two older edits stay.
    for (abi::ParamID id = 100; id < 400; ++id)
        host->performEdit(id, 0.5); // the list holds 256
    auto edits = host->take_edits();
    ASSERT_EQ(edits.size(), 256u);
    EXPECT_EQ(edits[0], std::make_pair(abi::ParamID{2}, 0.0));
    EXPECT_EQ(edits[1], std::make_pair(abi::ParamID{3}, 0.25));
    // Taking the edits also empties the list, so each edit is delivered once.
    EXPECT_TRUE(host->take_edits().empty());
    host->restartComponent(abi::kLatencyChanged | 2);
    // exchange reads the flag and resets it, so the next restart shows whether it sets the flag
    // again. Without the latency bit it does not.
    EXPECT_EQ(host->latency_changed.exchange(0), 1);
    host->restartComponent(4);
    EXPECT_EQ(host->latency_changed.load(), 0);
    EXPECT_EQ(host->restart_requested.load(), 1);
}

TEST(Vst3HostObjects, StreamsStayWithinTheirBounds) {
    auto s = MemoryStream::make();
    std::int64_t pos = 0;
    // The stream is still empty, so a far seek ends at 0 and the large write below starts at the
    // beginning.
    ASSERT_EQ(s->seek(kMaxStream - 4, abi::kIBSeekSet, &pos), abi::kResultOk);
    EXPECT_EQ(pos, 0); // clamped to the length
    std::vector<std::uint8_t> big(kMaxStream - 4);
    std::int32_t done = 0;
    ASSERT_EQ(s->write(big.data(), static_cast<std::int32_t>(big.size()), &done), abi::kResultOk);
    char bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten bytes do not fit into the four that are left. The write is refused as a whole, and the
    // unchanged position shows that no part of it went in. Exactly four bytes are then accepted.
    EXPECT_EQ(s->write(bytes, 10, &done), abi::kResultFalse);
    s->tell(&pos);
    EXPECT_EQ(pos, kMaxStream - 4);
    EXPECT_EQ(s->write(bytes, 4, &done), abi::kResultOk);
    EXPECT_EQ(done, 4);
    EXPECT_EQ(s->write(nullptr, 0, nullptr), abi::kResultFalse);

    auto r = MemoryStream::make(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    r->seek(-5, abi::kIBSeekSet, &pos);
    EXPECT_EQ(pos, 0);
    r->seek(10, abi::kIBSeekEnd, &pos);
    EXPECT_EQ(pos, 5);
    // Adding this to the current position 5 would overflow 64 bits, so the limit has to be applied
    // without forming the plain sum.
    r->seek(std::numeric_limits<std::int64_t>::max(), abi::kIBSeekCur, &pos);
    EXPECT_EQ(pos, 5);
    // Seek modes are 0 to 2, and another value is an error rather than being clamped.
    EXPECT_EQ(r->seek(0, 3, &pos), abi::kInvalidArgument);
    // The pointer for the new position is optional when seeking, unlike in tell, which refuses
    // null.
    r->seek(1, abi::kIBSeekSet, nullptr);
    EXPECT_EQ(r->read(nullptr, 3, &done), abi::kResultOk);
    EXPECT_EQ(done, 3);
    r->tell(&pos);
    EXPECT_EQ(pos, 1); // a count without a buffer does not move
    std::uint8_t got[8] = {};
    // From position 1 of 5 only four bytes remain, so a request for eight is cut short and still
    // delivers the final byte, 5.
    r->read(got, 8, &done);
    EXPECT_EQ(done, 4);
    EXPECT_EQ(got[3], 5);
    // A negative count reads nothing and reports 0.
    r->read(got, -3, &done);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(r->tell(nullptr), abi::kInvalidArgument);
}

using Points = std::vector<std::pair<std::int32_t, double>>;

// Reads a queue back through its public interface alone, and every index below the reported count
// must succeed.
Points points_of(abi::IParamValueQueue* q) {
    Points out;
    for (std::int32_t k = 0; k < q->getPointCount(); ++k) {
        std::int32_t offset = 0;
        double value = 0;
        EXPECT_EQ(q->getPoint(k, &offset, &value), abi::kResultOk);
        out.emplace_back(offset, value);
    }
    return out;
}

// A queue's points come back in time order, a point at an offset it holds
// replaces that point's value, and queues filled in turns (as the host fills
// them, parameter by parameter at each time) keep their own points.
TEST(Vst3HostObjects, ParameterQueuesHoldTheirPointsInTimeOrder) {
    auto changes = ParameterChanges::make();
    std::int32_t index = -1;
    const abi::ParamID a = 7, b = 9;
    // The returned pointer stays usable while further parameters are added, and the rows below
    // rely on that by filling both queues in turns.
    abi::IParamValueQueue* qa = changes->addParameterData(&a, &index);
    ASSERT_NE(qa, nullptr);
    EXPECT_EQ(index, 0);
    abi::IParamValueQueue* qb = changes->addParameterData(&b, &index);
    EXPECT_EQ(index, 1);
    // The expected index shows the insertion: offset 128 arrives after 192 but lands at 2 and
    // moves 192 to 3. Offset 64 arrives a second time and lands at 1 again, so the queue ends with
    // four points from five calls.
    const struct {
        abi::IParamValueQueue* queue;
        std::int32_t offset;
        double value;
        std::int32_t index; // where the point landed
    } adds[] = {
        {qa, 0, 0.1, 0},   {qb, 0, 0.5, 0},   {qa, 64, 0.2, 1},
        {qb, 64, 0.6, 1},  {qa, 192, 0.4, 2}, {qa, 128, 0.3, 2}, // before a later point
        {qa, 64, 0.25, 1},                                       // the same offset again
        {qb, 960, 0.9, 2},
    };
    for (const auto& add : adds) {
        ASSERT_EQ(add.queue->addPoint(add.offset, add.value, &index), abi::kResultOk);
        EXPECT_EQ(index, add.index) << add.offset << " " << add.value;
    }
    EXPECT_EQ(points_of(qa), (Points{{0, 0.1}, {64, 0.25}, {128, 0.3}, {192, 0.4}}));
    EXPECT_EQ(points_of(qb), (Points{{0, 0.5}, {64, 0.6}, {960, 0.9}}));
    std::int32_t offset = 0;
    double value = 0;
    EXPECT_EQ(qa->getPoint(4, &offset, &value), abi::kInvalidArgument);
    EXPECT_EQ(qa->getPoint(-1, &offset, &value), abi::kInvalidArgument);
    // Drops all three points and leaves just the given one.
    static_cast<ParamValueQueue*>(qb)->replace_points(10, 0.7);
    EXPECT_EQ(points_of(qb), (Points{{10, 0.7}}));

    // A known id returns its existing queue instead of a second one.
    EXPECT_EQ(changes->addParameterData(&a, &index), qa);
    EXPECT_EQ(changes->addParameterData(nullptr, &index), nullptr);
    // Offers 1100 more ids to a list that already has two. It stops at 1024 parameters, so the
    // valid indexes end at 1023.
    for (abi::ParamID more = 100; more < 1200; ++more)
        changes->addParameterData(&more, nullptr);
    EXPECT_EQ(changes->getParameterCount(), 1024);
    EXPECT_EQ(changes->getParameterData(1024), nullptr);
    EXPECT_EQ(changes->getParameterData(-1), nullptr);
    changes->clear();
    EXPECT_EQ(changes->getParameterCount(), 0);

    // The points of one list share a pool: once it is full a new point is
    // refused and the queue keeps what it held; a cleared list has it all again.
    abi::IParamValueQueue* q = changes->addParameterData(&a, nullptr);
    std::int32_t added = 0;
    // Each offset is new and later than the one before, so every accepted call uses up one more
    // place and the loop ends at the first refusal.
    while (q->addPoint(added, 0.5, nullptr) == abi::kResultOk)
        ++added;
    // One queue must get at least 4096 points and can never hold more than the whole pool.
    EXPECT_GE(added, 4096);
    EXPECT_LE(added, static_cast<std::int32_t>(kPointRoom));
    EXPECT_EQ(q->getPointCount(), added);
    EXPECT_EQ(q->addPoint(0, 0.25, nullptr), abi::kResultOk); // a replaced value takes no room
    changes->clear();
    // A different parameter after the clear must start empty, even though the pool was full a
    // moment ago.
    q = changes->addParameterData(&b, nullptr);
    EXPECT_EQ(q->getPointCount(), 0);
    EXPECT_EQ(q->addPoint(5, 0.5, nullptr), abi::kResultOk);
}

TEST(Vst3HostObjects, EventListsRefuseBeyondTheirRoomAndWhileBusy) {
    auto list = EventList::make();
    abi::Event e{};
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(list->addEvent(&e), abi::kResultOk);
    EXPECT_EQ(list->addEvent(&e), abi::kResultFalse);
    EXPECT_EQ(list->addEvent(nullptr), abi::kInvalidArgument);
    EXPECT_EQ(list->getEventCount(), 1024);
    EXPECT_EQ(list->getEvent(1024, &e), abi::kInvalidArgument);
    // This thread holds the lock until the test ends, so a getter that waited for it would hang
    // here. The list instead looks empty while busy: the count is 0 and even event 0 is refused.
    std::lock_guard busy(list->lock);
    EXPECT_EQ(list->getEventCount(), 0);
    EXPECT_EQ(list->getEvent(0, &e), abi::kInvalidArgument);
}

TEST(Vst3HostObjects, AttributeListsKeepOneValueOfAnyKindPerId) {
    auto list = AttributeList::make();
    EXPECT_EQ(list->setInt(nullptr, 1), abi::kInvalidArgument);
    list->setInt("a", 5);
    list->setFloat("a", 2.5); // replaces the integer
    std::int64_t i = 0;
    double f = 0;
    // A stored float is not converted: asking for an integer fails as if the id were unknown.
    EXPECT_EQ(list->getInt("a", &i), abi::kResultFalse);
    EXPECT_EQ(list->getFloat("a", &f), abi::kResultOk);
    EXPECT_EQ(f, 2.5);
    list->setString("s", u"0123456789");
    // Filled with ones so that the terminating zero must come from getString and not from the
    // array's initial state.
    abi::char16 small[4] = {1, 1, 1, 1};
    // The size is in bytes, not characters: 8 bytes hold four 16-bit units, three of text and the
    // terminating zero, so "012" is what fits. A size of 1 cannot hold even the zero and is an
    // error.
    ASSERT_EQ(list->getString("s", small, 8), abi::kResultOk);
    EXPECT_EQ(std::u16string(small), u"012");
    EXPECT_EQ(list->getString("s", small, 1), abi::kInvalidArgument);
    EXPECT_EQ(list->setString("s", nullptr), abi::kInvalidArgument);
    const std::uint8_t data[3] = {9, 8, 7};
    list->setBinary("b", data, 3);
    const void* got = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(list->getBinary("b", &got, &size), abi::kResultOk);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(static_cast<const std::uint8_t*>(got)[2], 7);
    EXPECT_EQ(list->getBinary("b", nullptr, &size), abi::kInvalidArgument);
    EXPECT_EQ(list->getBinary("none", &got, &size), abi::kResultFalse);
    // The size is 2^28 + 1 while the buffer has three bytes, so the limit must be checked before
    // any byte is copied.
    EXPECT_EQ(list->setBinary("big", data, 268435457u), abi::kOutOfMemory);
}

TEST(Vst3HostObjects, FramesClampTheSizeTheyPassOn) {
    auto frame = PlugFrame::make();
    EXPECT_EQ(frame->resizeView(nullptr, nullptr), abi::kInvalidArgument);
    // The right edge lies left of the left edge, which gives a width of -10 that is raised to 1.
    // The height of 20000 is cut to 16384. A null view does not matter, but a null rectangle is
    // refused.
    abi::ViewRect r{10, 0, 0, 20000};
    EXPECT_EQ(frame->resizeView(nullptr, &r), abi::kResultOk);
    EXPECT_EQ(frame->width, 1);
    EXPECT_EQ(frame->height, 16384);
}

TEST(Vst3Params, UnitsAndTextsAreReadLikeThePlugInMeansThem) {
    using U = velmora::dsp::ParamUnit;
    // Case and outer spaces are ignored, but the whole text must match. "kHz" must not pass as Hz,
    // or its values would be off by a factor of 1000, and "dB FS" is likewise no plain dB.
    const std::vector<std::pair<const char*, U>> units = {
        {" Hz ", U::Hz},     {"Semitones", U::Semitones}, {"SEC", U::Seconds}, {"%", U::Percent},
        {"dB", U::Db},       {"ms", U::Ms},               {"cents", U::Cents}, {"kHz", U::None},
        {"dB FS", U::None},  {"", U::None},
    };
    for (const auto& [text, unit] : units)
        EXPECT_EQ(unit_of(text), unit) << text;
    abi::String128 s{};
    // 0xD800 is half of a surrogate pair without its partner and becomes the replacement character
    // U+FFFD. The next two surrogates form a valid pair and become a single four-byte UTF-8
    // character. Outer spaces are trimmed.
    const char16_t raw[] = {u' ', u'A', 0xD800, u'B', 0xD83D, 0xDE00, u' ', 0};
    std::copy(std::begin(raw), std::end(raw), s);
    // The literal is split because a hex escape takes every hex digit that follows, so the B would
    // otherwise become part of \xBD.
    EXPECT_EQ(string128_text(s), "A\xEF\xBF\xBD" "B\xF0\x9F\x98\x80");
    // 0xFF can never occur in UTF-8 and is replaced in the same way. Text ends at the zero byte,
    // so the two z after it are ignored.
    const char field[8] = {' ', 'x', '\xFF', 'y', ' ', 0, 'z', 'z'};
    EXPECT_EQ(char8_text(field, sizeof field), "x\xEF\xBF\xBDy");
    const char full[4] = {'a', 'b', 'c', 'd'}; // no zero byte at all
    EXPECT_EQ(char8_text(full, sizeof full), "abcd");
}

} // namespace
