/*
 * Implements the objects a plug-in calls back into: it records parameter edits and restart
 * requests, serves state bytes, and carries parameter points, events and attributes. Objects start
 * with one reference, and queryInterface adds one for each pointer it hands out. Edits, streams,
 * attributes and message ids are guarded by a blocking lock, while the event list only tries its
 * lock. Parameter queues take no lock and share one fixed pool of points, so clearing the list
 * makes its queues and their points reusable together.
 */
#include "vst3/host_objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora::hosts::vst3 {

namespace {

template <class I, class T>
abi::tresult answer(T* self, const char* iid, void** obj, const abi::Iid& own) {
    if (!obj)
        return abi::kInvalidArgument;
    if (abi::same_id(iid, abi::kFUnknownIid) || abi::same_id(iid, own)) {
        self->addRef();
        *obj = static_cast<I*>(self);
        return abi::kResultOk;
    }
    *obj = nullptr;
    return abi::kNoInterface;
}

} // namespace

// The subtraction is done in 64 bits because the difference of two 32-bit values can overflow:
// -2147483648 to 2147483647 gives 4294967295, clamped to 16384. Reversed or equal sides give 1.
std::int32_t clamp_extent(std::int32_t from, std::int32_t to) {
    const std::int64_t d = std::int64_t{to} - from;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, 1, 16384));
}

// ---- host context ----

abi::tresult HostContext::queryInterface(const char* iid, void** obj) noexcept {
    if (!obj)
        return abi::kInvalidArgument;
    // Two bases mean two possible base addresses, so the general id is always answered with the
    // IHostApplication one; a plug-in comparing identities then sees one object.
    if (abi::same_id(iid, abi::kFUnknownIid) || abi::same_id(iid, abi::kIHostApplicationIid)) {
        addRef();
        *obj = static_cast<abi::IHostApplication*>(this);
        return abi::kResultOk;
    }
    if (abi::same_id(iid, abi::kIComponentHandlerIid)) {
        addRef();
        *obj = static_cast<abi::IComponentHandler*>(this);
        return abi::kResultOk;
    }
    *obj = nullptr;
    return abi::kNoInterface;
}

// Writes seven characters and a terminator, so the caller's buffer must hold at least eight units.
abi::tresult HostContext::getName(abi::char16* name) noexcept {
    if (!name)
        return abi::kInvalidArgument;
    const std::u16string_view product = u"Velmora";
    std::copy(product.begin(), product.end(), name);
    name[product.size()] = 0;
    return abi::kResultOk;
}

// The class id is matched against interface ids, and only the attribute list and message can be
// made. The output is nulled first, so each later failure leaves null behind.
abi::tresult HostContext::createInstance(char* cid, char* iid, void** obj) noexcept {
    if (!obj)
        return abi::kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return abi::kInvalidArgument;
    if (abi::same_id(cid, abi::kIAttributeListIid)) {
        if (!abi::same_id(iid, abi::kFUnknownIid) && !abi::same_id(iid, abi::kIAttributeListIid))
            return abi::kResultFalse;
        Ref<AttributeList> a = AttributeList::make();
        a->addRef(); // the caller's reference outlives ours
        *obj = static_cast<abi::IAttributeList*>(a.get());
        return abi::kResultOk;
    }
    if (abi::same_id(cid, abi::kIMessageIid)) {
        if (!abi::same_id(iid, abi::kFUnknownIid) && !abi::same_id(iid, abi::kIMessageIid))
            return abi::kResultFalse;
        Ref<Message> m = Message::make();
        // The count goes from 1 to 2 here and back to 1 when m is dropped, leaving the one
        // reference the caller must release.
        m->addRef();
        *obj = static_cast<abi::IMessage*>(m.get());
        return abi::kResultOk;
    }
    return abi::kResultFalse;
}

// Keeps one entry per parameter, with the latest value in the place of the first edit. Values that
// are not finite are ignored, since clamping would let NaN through.
abi::tresult HostContext::performEdit(abi::ParamID id, abi::ParamValue value) noexcept {
    if (!std::isfinite(value))
        return abi::kResultOk;
    value = std::clamp(value, 0.0, 1.0);
    std::lock_guard hold(lock_);
    for (auto& e : edits_)
        if (e.first == id) {
            e.second = value;
            return abi::kResultOk;
        }
    // With 256 parameters waiting, an edit of a further one is dropped though the call still
    // reports success; those already listed keep updating. Staying within the reserved room means
    // no allocation here.
    if (edits_.size() < kEditRoom)
        edits_.emplace_back(id, value);
    return abi::kResultOk;
}

// The latency flag is set before the restart flag, so a thread that sees the restart request also
// sees the latency change that came with it.
abi::tresult HostContext::restartComponent(std::int32_t flags) noexcept {
    if (flags & abi::kLatencyChanged)
        latency_changed.store(1);
    restart_requested.store(1);
    return abi::kResultOk;
}

std::vector<std::pair<abi::ParamID, double>> HostContext::take_edits() {
    std::lock_guard hold(lock_);
    std::vector<std::pair<abi::ParamID, double>> out;
    out.swap(edits_);
    // The swap gave the reserved buffer to the caller, so room is reserved again for performEdit
    // to append without allocating.
    edits_.reserve(kEditRoom);
    return out;
}

void HostContext::clear_edits() {
    std::lock_guard hold(lock_);
    edits_.clear();
}

// ---- memory stream ----

Ref<MemoryStream> MemoryStream::make(std::span<const std::uint8_t> bytes) {
    auto s = Ref<MemoryStream>::adopt(new MemoryStream);
    s->bytes_.assign(bytes.begin(), bytes.end());
    return s;
}

abi::tresult MemoryStream::queryInterface(const char* iid, void** obj) noexcept {
    return answer<abi::IBStream>(this, iid, obj, abi::kIBStreamIid);
}

// A read past the end is shortened, not refused: with 10 bytes, position 8 and a count of 4, two
// bytes are copied and done is 2. At the end it succeeds with 0, so callers must look at done. A
// negative count reads nothing.
abi::tresult MemoryStream::read(void* buffer, std::int32_t count, std::int32_t* done) noexcept {
    std::lock_guard hold(lock_);
    const std::int64_t size = static_cast<std::int64_t>(bytes_.size());
    const std::int64_t left = position_ < size ? size - position_ : 0;
    const std::int64_t n = std::min<std::int64_t>(std::max(count, 0), left);
    if (buffer && n > 0) {
        std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
    }
    if (done)
        *done = static_cast<std::int32_t>(n);
    return abi::kResultOk;
}

// Overwrites from the position and grows the stream only by what sticks out: with 10 bytes and
// position 8, writing 4 replaces two and adds two.
abi::tresult MemoryStream::write(void* buffer, std::int32_t count, std::int32_t* done) noexcept {
    std::lock_guard hold(lock_);
    const std::int64_t n = std::max(count, 0);
    const std::int64_t end = position_ + n;
    // A write that would pass the size limit is refused whole, leaving bytes and position as they
    // were.
    if (!buffer || end > kMaxStream)
        return abi::kResultFalse;
    if (static_cast<std::int64_t>(bytes_.size()) < end)
        bytes_.resize(static_cast<std::size_t>(end), 0);
    if (n > 0)
        std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(n));
    position_ = end;
    if (done)
        *done = count;
    return abi::kResultOk;
}

abi::tresult MemoryStream::seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) noexcept {
    std::lock_guard hold(lock_);
    const std::int64_t size = static_cast<std::int64_t>(bytes_.size());
    std::int64_t base = 0;
    if (mode == abi::kIBSeekSet)
        base = 0;
    else if (mode == abi::kIBSeekCur)
        base = position_;
    else if (mode == abi::kIBSeekEnd)
        base = size;
    else
        return abi::kInvalidArgument;
    // An overflowing sum saturates towards the sign of pos, and the clamp then brings it into the
    // stream. With 100 bytes, -30 from the end lands at 70 and +500 lands at 100, so seeking never
    // leaves a gap.
    std::int64_t target = 0;
    if (__builtin_add_overflow(pos, base, &target))
        target = pos < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    position_ = std::clamp<std::int64_t>(target, 0, size);
    if (result)
        *result = position_;
    return abi::kResultOk;
}

abi::tresult MemoryStream::tell(std::int64_t* pos) noexcept {
    if (!pos)
        return abi::kInvalidArgument;
    std::lock_guard hold(lock_);
    *pos = position_;
    return abi::kResultOk;
}

void MemoryStream::rewind() {
    std::lock_guard hold(lock_);
    position_ = 0;
}

// Moves the bytes out without a copy, so the stream is empty afterwards and the position has to go
// back to 0 with it.
std::vector<std::uint8_t> MemoryStream::take() {
    std::lock_guard hold(lock_);
    position_ = 0;
    return std::move(bytes_);
}

// ---- parameter changes ----

abi::tresult ParamValueQueue::queryInterface(const char* iid, void** obj) noexcept {
    return answer<abi::IParamValueQueue>(this, iid, obj, abi::kIParamValueQueueIid);
}
// Queues live inside their list and have no count of their own; a reference to a queue keeps the
// whole list alive.
std::uint32_t ParamValueQueue::addRef() noexcept {
    return owner->addRef();
}
std::uint32_t ParamValueQueue::release() noexcept {
    return owner->release();
}

abi::tresult ParamValueQueue::getPoint(std::int32_t index, std::int32_t* at, abi::ParamValue* v) noexcept {
    if (index < 0 || static_cast<std::size_t>(index) >= count || !at || !v)
        return abi::kInvalidArgument;
    const ParamPoint& p = owner->pool_[first + static_cast<std::size_t>(index)];
    *at = p.offset;
    *v = p.value;
    return abi::kResultOk;
}

// Keeps points sorted by offset with no duplicates. With offsets 0, 64, 128, a point at 64 only
// changes the value there, while one at 100 gets k = 2 and pushes 128 to index 3.
abi::tresult ParamValueQueue::addPoint(std::int32_t at, abi::ParamValue v, std::int32_t* index) noexcept {
    std::vector<ParamPoint>& pool = owner->pool_;
    const auto begin = pool.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = begin + static_cast<std::ptrdiff_t>(count);
    const auto place = std::lower_bound(
        begin, end, at, [](const ParamPoint& p, std::int32_t offset) { return p.offset < offset; });
    // Kept relative to the start of the queue, so it still holds when make_room changes first.
    const auto k = static_cast<std::size_t>(place - begin);
    if (place != end && place->offset == at) {
        place->value = v;
    } else {
        if (!owner->make_room(*this, count + 1))
            return abi::kResultFalse;
        // make_room may have moved the points.
        const auto from = pool.begin() + static_cast<std::ptrdiff_t>(first + k);
        // Copies from the back, since the ranges overlap by all but one element.
        std::move_backward(from, pool.begin() + static_cast<std::ptrdiff_t>(first + count),
                           pool.begin() + static_cast<std::ptrdiff_t>(first + count + 1));
        *from = {at, v};
        ++count;
    }
    if (index)
        *index = static_cast<std::int32_t>(k);
    return abi::kResultOk;
}

// Room already granted is kept, so this can fail only for a queue that has none yet and finds the
// pool full; the queue is then left empty.
void ParamValueQueue::replace_points(std::int32_t offset, double value) {
    count = 0;
    addPoint(offset, value, nullptr);
}

// Both vectors get their full size here and are not resized later, so queue pointers handed to a
// plug-in stay valid while the list lives.
ParameterChanges::ParameterChanges(std::size_t points) : queues_(kQueueRoom), pool_(points) {
    for (auto& q : queues_)
        q.owner = this;
}

// Tries the present room, then growth in place, then a move to the unused end of the pool. Pool
// space is not reclaimed until clear().
bool ParameterChanges::make_room(ParamValueQueue& q, std::size_t wanted) {
    if (wanted <= q.room)
        return true;
    // The last queue in the pool grows where it is.
    if (q.room > 0 && q.first + q.room == pool_used_ && q.first + wanted <= pool_.size()) {
        pool_used_ = q.first + wanted;
        q.room = wanted;
        return true;
    }
    // Doubling keeps moves rare: a queue with room 4 that needs 5 gets 8. A first request for one
    // point gets just 1.
    const std::size_t room = std::max<std::size_t>(wanted, 2 * q.room);
    if (room > pool_.size() - pool_used_)
        return false;
    // The target starts at or beyond the end of this queue's room, so the ranges cannot overlap.
    // The old place stays unused until the list is cleared.
    std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(q.first), q.count,
                pool_.begin() + static_cast<std::ptrdiff_t>(pool_used_));
    q.first = pool_used_;
    q.room = room;
    pool_used_ += room;
    return true;
}

abi::tresult ParameterChanges::queryInterface(const char* iid, void** obj) noexcept {
    return answer<abi::IParameterChanges>(this, iid, obj, abi::kIParameterChangesIid);
}

// The pointer is borrowed: no reference is added for the caller.
abi::IParamValueQueue* ParameterChanges::getParameterData(std::int32_t index) noexcept {
    if (index < 0 || static_cast<std::size_t>(index) >= used_)
        return nullptr;
    return &queues_[static_cast<std::size_t>(index)];
}

// Returns the existing queue for a known id, so a parameter has at most one queue in use.
abi::IParamValueQueue* ParameterChanges::addParameterData(const abi::ParamID* id, std::int32_t* index) noexcept {
    if (!id)
        return nullptr;
    for (std::size_t i = 0; i < used_; ++i)
        if (queues_[i].id == *id) {
            if (index)
                *index = static_cast<std::int32_t>(i);
            return &queues_[i];
        }
    if (used_ >= queues_.size())
        return nullptr;
    ParamValueQueue& q = queues_[used_];
    q.id = *id;
    q.count = 0;
    // clear() resets only the list's counters, so a reused queue still carries its old room. Left
    // as it was, it would let the queue write over points that now belong to another.
    q.room = 0;
    if (index)
        *index = static_cast<std::int32_t>(used_);
    ++used_;
    return &q;
}

ParamValueQueue* ParameterChanges::find_or_take(abi::ParamID id) {
    // The downcast holds because addParameterData returns only elements of queues_ or null.
    return static_cast<ParamValueQueue*>(addParameterData(&id, nullptr));
}

// ---- event list ----

abi::tresult EventList::queryInterface(const char* iid, void** obj) noexcept {
    return answer<abi::IEventList>(this, iid, obj, abi::kIEventListIid);
}

// Does not wait: while another thread holds the lock the list looks empty.
std::int32_t EventList::getEventCount() noexcept {
    std::unique_lock hold(lock, std::try_to_lock);
    if (!hold.owns_lock())
        return 0;
    return static_cast<std::int32_t>(std::min<std::size_t>(events.size(), 2147483647));
}

abi::tresult EventList::getEvent(std::int32_t index, abi::Event* e) noexcept {
    if (!e || index < 0)
        return abi::kInvalidArgument;
    std::unique_lock hold(lock, std::try_to_lock);
    if (!hold.owns_lock() || static_cast<std::size_t>(index) >= events.size())
        return abi::kInvalidArgument;
    *e = events[static_cast<std::size_t>(index)];
    return abi::kResultOk;
}

abi::tresult EventList::addEvent(abi::Event* e) noexcept {
    if (!e)
        return abi::kInvalidArgument;
    std::unique_lock hold(lock, std::try_to_lock);
    // The limit equals the reserved capacity, so push_back never reallocates. A busy lock gives
    // the same refusal as a full list.
    if (!hold.owns_lock() || events.size() >= kEventRoom)
        return abi::kResultFalse;
    events.push_back(*e);
    return abi::kResultOk;
}

// ---- attribute list and message ----

abi::tresult AttributeList::queryInterface(const char* iid, void** obj) noexcept {
    return answer<abi::IAttributeList>(this, iid, obj, abi::kIAttributeListIid);
}

abi::tresult AttributeList::setInt(const char* id, std::int64_t value) noexcept {
    if (!id)
        return abi::kInvalidArgument;
    std::lock_guard hold(lock_);
    // All value types share one map, so setting an id replaces what it held, even of another type;
    // a getter for the former type then fails.
    values_[id] = value;
    return abi::kResultOk;
}

abi::tresult AttributeList::getInt(const char* id, std::int64_t* value) noexcept {
    if (!id || !value)
        return abi::kResultFalse;
    std::lock_guard hold(lock_);
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<std::int64_t>(it->second))
        return abi::kResultFalse;
    *value = std::get<std::int64_t>(it->second);
    return abi::kResultOk;
}

abi::tresult AttributeList::setFloat(const char* id, double value) noexcept {
    if (!id)
        return abi::kInvalidArgument;
    std::lock_guard hold(lock_);
    values_[id] = value;
    return abi::kResultOk;
}

abi::tresult AttributeList::getFloat(const char* id, double* value) noexcept {
    if (!id || !value)
        return abi::kResultFalse;
    std::lock_guard hold(lock_);
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<double>(it->second))
        return abi::kResultFalse;
    *value = std::get<double>(it->second);
    return abi::kResultOk;
}

abi::tresult AttributeList::setString(const char* id, const abi::char16* text) noexcept {
    if (!id || !text)
        return abi::kInvalidArgument;
    // Text without a terminator is cut at 1048576 units, which bounds the scan.
    std::size_t n = 0;
    while (n < 1048576 && text[n])
        ++n;
    std::lock_guard hold(lock_);
    values_[id] = std::u16string(text, n);
    return abi::kResultOk;
}

abi::tresult AttributeList::getString(const char* id, abi::char16* text, std::uint32_t size) noexcept {
    if (!id || !text || size < 2)
        return abi::kInvalidArgument;
    std::lock_guard hold(lock_);
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<std::u16string>(it->second))
        return abi::kResultFalse;
    const std::u16string& s = std::get<std::u16string>(it->second);
    // size is in bytes and one unit is kept for the terminator: a size of 10 copies at most 4
    // units. Longer text is cut and still reported as success. Sizes below 2 were refused above,
    // as the subtraction would wrap.
    const std::size_t n = std::min<std::size_t>(s.size(), size / 2 - 1);
    std::copy_n(s.data(), n, text);
    text[n] = 0;
    return abi::kResultOk;
}

abi::tresult AttributeList::setBinary(const char* id, const void* data, std::uint32_t size) noexcept {
    if (!id)
        return abi::kInvalidArgument;
    if (size > 268435456u)
        return abi::kOutOfMemory;
    // Copied before the lock is taken, so the lock covers only the move. Null data stores an empty
    // value whatever the size.
    std::vector<std::uint8_t> bytes;
    if (data)
        bytes.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    std::lock_guard hold(lock_);
    values_[id] = std::move(bytes);
    return abi::kResultOk;
}

// Hands out a pointer into the stored bytes, not a copy. It holds until this id is set again or
// the list is destroyed; adding other ids does not move it.
abi::tresult AttributeList::getBinary(const char* id, const void** data, std::uint32_t* size) noexcept {
    if (!id)
        return abi::kInvalidArgument;
    std::lock_guard hold(lock_);
    auto it = values_.find(id);
    if (it == values_.end() || !std::holds_alternative<std::vector<std::uint8_t>>(it->second))
        return abi::kResultFalse;
    if (!data || !size)
        return abi::kInvalidArgument;
    const auto& bytes = std::get<std::vector<std::uint8_t>>(it->second);
    *data = bytes.data();
    *size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 4294967295u));
    return abi::kResultOk;
}

abi::tresult Message::queryInterface(const char* iid, void** obj) noexcept {
    return answer<abi::IMessage>(this, iid, obj, abi::kIMessageIid);
}

// The pointer refers to the message's own string, so it is good only until the next setMessageID
// or the end of the message.
const char* Message::getMessageID() noexcept {
    std::lock_guard hold(lock_);
    return id_.c_str();
}

void Message::setMessageID(const char* id) noexcept {
    std::lock_guard hold(lock_);
    id_ = id ? id : "";
}

// ---- editor frame ----

abi::tresult PlugFrame::queryInterface(const char* iid, void** obj) noexcept {
    return answer<abi::IPlugFrame>(this, iid, obj, abi::kIPlugFrameIid);
}

// Only the recorded width and height are clamped; the view receives the rectangle exactly as it
// was asked for, and its answer becomes the result.
abi::tresult PlugFrame::resizeView(abi::IPlugView* view, abi::ViewRect* size) noexcept {
    if (!size)
        return abi::kInvalidArgument;
    width = clamp_extent(size->left, size->right);
    height = clamp_extent(size->top, size->bottom);
    if (view)
        return view->onSize(size);
    return abi::kResultOk;
}

} // namespace velmora::hosts::vst3
