/*
 * Implements the host side of the VST3 interfaces a plug-in calls back into. Every interface query
 * ends in the same comparison against the ID table of the module's kind, and the result codes come
 * from that kind too. Messages, attribute lists and memory streams start with a count of one and
 * delete themselves at the last release; the other objects answer a fixed count and must outlive
 * the module's use of them. The component handler gathers what a class asks for between `begin`
 * and `requests`, under a lock because a module may call from its own threads.
 */
#include "scan/deep/host_objects.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace scan {
namespace {

// The same four words become different bytes in the two layouts, so an ID compares correctly only
// against a module of the layout it was made for.
Id idOf(const vst3::InterfaceWords& words, report::IdLayout layout) {
  return makeInterfaceId(words.w1, words.w2, words.w3, words.w4, layout);
}

// The usual answer of an object that implements FUnknown and one interface.
template <typename Interface>
vst3::tresult answerQuery(Interface* self, const HostKind& kind, const Id& own,
                          const unsigned char* iid, void** object) {
  // With nowhere to put an answer nothing can be written, so this comes before the lines that
  // store into `object`. A null `iid` is treated differently: it falls through to the no-interface
  // answer.
  if (!object) return kind.codes.invalidArgument;
  if (iid && (sameId(iid, kind.ids.unknown) || sameId(iid, own))) {
    // The caller gets a reference of its own and owes a release for it; on the objects with a
    // fixed count this changes nothing.
    self->addRef();
    *object = self;
    return vst3::kResultOk;
  }
  *object = nullptr;
  // The pointer was cleared just before, so a caller that looks at the pointer and not at the code
  // still sees that there is no object.
  return kind.codes.noInterface;
}

// Counted objects made for the module; the last release deletes them.
class Counted {
 public:
  std::uint32_t up() { return ++count_; }
  std::uint32_t down() { return --count_; }

 private:
  // Starts at one: that reference belongs to whoever called `new`, so handing out a fresh object
  // needs no further `addRef`.
  std::atomic<std::uint32_t> count_{1};
};

// A value of one of the four kinds an attribute holds.
struct Attribute {
  // The kind decides which one of the fields below counts; the others stay at their defaults.
  enum class Kind { integer, floating, text, binary } kind = Kind::integer;
  std::int64_t integer = 0;
  double floating = 0;
  std::u16string text;
  std::vector<unsigned char> binary;
};

// Values by name, one per name whatever the kind. Setting a name again replaces the value even
// when the kind differs, and reading it as another kind is the same as not finding it: after
// `setInt("a", 3)`, `getFloat("a")` answers kResultFalse.
class AttributeList final : public vst3::IAttributeList {
 public:
  explicit AttributeList(const HostKind& kind) : kind_(kind) {}
  vst3::tresult queryInterface(const unsigned char* iid, void** object) noexcept override {
    return answerQuery(this, kind_, kind_.ids.attributeList, iid, object);
  }
  std::uint32_t addRef() noexcept override { return count_.up(); }
  std::uint32_t release() noexcept override {
    // Kept in a local because the count is gone once the object has deleted itself.
    const std::uint32_t left = count_.down();
    if (left == 0) delete this;
    return left;
  }

  vst3::tresult setInt(const char* id, std::int64_t value) noexcept override {
    Attribute* slot = place(id, Attribute::Kind::integer);
    if (!slot) return kind_.codes.invalidArgument;
    slot->integer = value;
    return vst3::kResultOk;
  }
  vst3::tresult getInt(const char* id, std::int64_t* value) noexcept override {
    const Attribute* found = find(id, Attribute::Kind::integer);
    // A missing name, a value of another kind and a null target give the same answer, and the
    // caller's variable is left untouched.
    if (!found || !value) return vst3::kResultFalse;
    *value = found->integer;
    return vst3::kResultOk;
  }
  vst3::tresult setFloat(const char* id, double value) noexcept override {
    Attribute* slot = place(id, Attribute::Kind::floating);
    if (!slot) return kind_.codes.invalidArgument;
    slot->floating = value;
    return vst3::kResultOk;
  }
  vst3::tresult getFloat(const char* id, double* value) noexcept override {
    const Attribute* found = find(id, Attribute::Kind::floating);
    if (!found || !value) return vst3::kResultFalse;
    *value = found->floating;
    return vst3::kResultOk;
  }
  vst3::tresult setString(const char* id, const vst3::char16* text) noexcept override {
    // Tested before `place`, which empties the slot: a refused call must leave the earlier value
    // as it was.
    if (!text) return kind_.codes.invalidArgument;
    Attribute* slot = place(id, Attribute::Kind::text);
    if (!slot) return kind_.codes.invalidArgument;
    slot->text = text;
    return vst3::kResultOk;
  }
  // `bytes` is the room in the caller's buffer; the text is cut to fit and
  // always ends with a zero unit.
  vst3::tresult getString(const char* id, vst3::char16* text,
                          std::uint32_t bytes) noexcept override {
    const Attribute* found = find(id, Attribute::Kind::text);
    // Bytes become whole 16-bit units, rounded down: 9 bytes are room for 4 units.
    const std::size_t room = bytes / sizeof(vst3::char16);
    if (!found || !text || room == 0) return vst3::kResultFalse;
    // One unit is kept back for the closing zero. With room for 4, a text of 3 units is copied
    // whole, while texts of 4 or 10 units are cut to 3; the zero then goes to index 3 in each
    // case.
    const std::size_t units = found->text.size() < room ? found->text.size() : room - 1;
    std::memcpy(text, found->text.data(), units * sizeof(vst3::char16));
    text[units] = 0;
    return vst3::kResultOk;
  }
  vst3::tresult setBinary(const char* id, const void* data, std::uint32_t bytes) noexcept override {
    // Null data with a length of zero is accepted and stores an empty value.
    if (!data && bytes) return kind_.codes.invalidArgument;
    Attribute* slot = place(id, Attribute::Kind::binary);
    if (!slot) return kind_.codes.invalidArgument;
    const auto* first = static_cast<const unsigned char*>(data);
    slot->binary.assign(first, first + bytes);
    return vst3::kResultOk;
  }
  // Hands out a pointer into the list, not a copy. It holds until the same name is set again or
  // the list is deleted; setting other names does not move it, since map entries stay where they
  // are.
  vst3::tresult getBinary(const char* id, const void** data,
                          std::uint32_t* bytes) noexcept override {
    const Attribute* found = find(id, Attribute::Kind::binary);
    if (!found || !data || !bytes) return vst3::kResultFalse;
    *data = found->binary.data();
    *bytes = static_cast<std::uint32_t>(found->binary.size());
    return vst3::kResultOk;
  }

 private:
  // The slot for a new value, made if the name is new and emptied if it is not, so nothing of an
  // earlier value or kind survives. Callers check their other arguments first. A null name gives
  // null.
  Attribute* place(const char* id, Attribute::Kind kind) {
    if (!id) return nullptr;
    Attribute& slot = attributes_[id];
    slot = Attribute{};
    slot.kind = kind;
    return &slot;
  }
  const Attribute* find(const char* id, Attribute::Kind kind) const {
    if (!id) return nullptr;
    const auto found = attributes_.find(id);
    if (found == attributes_.end() || found->second.kind != kind) return nullptr;
    return &found->second;
  }

  // A reference, not a copy: the kind must live longer than any list a module still holds.
  const HostKind& kind_;
  Counted count_;
  std::map<std::string, Attribute> attributes_;
};

// A name and one attribute list, made together. The message holds the list's first reference for
// its whole life.
class Message final : public vst3::IMessage {
 public:
  explicit Message(const HostKind& kind) : kind_(kind), attributes_(new AttributeList(kind)) {}
  vst3::tresult queryInterface(const unsigned char* iid, void** object) noexcept override {
    return answerQuery(this, kind_, kind_.ids.message, iid, object);
  }
  std::uint32_t addRef() noexcept override { return count_.up(); }
  std::uint32_t release() noexcept override {
    const std::uint32_t left = count_.down();
    if (left == 0) {
      // Released and not deleted: a module that took its own reference to the list may go on using
      // it after the message is gone.
      attributes_->release();
      delete this;
    }
    return left;
  }
  // Points into the message, so it holds until the next `setMessageID` or the last release. Before
  // any name is set it is an empty string, not null.
  const char* getMessageID() noexcept override { return id_.c_str(); }
  void setMessageID(const char* id) noexcept override { id_ = id ? id : ""; }
  // Borrowed, as the module expects: it is the message's own list.
  vst3::IAttributeList* getAttributes() noexcept override { return attributes_; }

 private:
  const HostKind& kind_;
  Counted count_;
  std::string id_;
  AttributeList* attributes_;
};

}  // namespace

InterfaceIds::InterfaceIds(report::IdLayout layout)
    : unknown(idOf(vst3::kFUnknownWords, layout)),
      pluginBase(idOf(vst3::kPluginBaseWords, layout)),
      component(idOf(vst3::kComponentWords, layout)),
      audioProcessor(idOf(vst3::kAudioProcessorWords, layout)),
      editController(idOf(vst3::kEditControllerWords, layout)),
      connectionPoint(idOf(vst3::kConnectionPointWords, layout)),
      hostApplication(idOf(vst3::kHostApplicationWords, layout)),
      message(idOf(vst3::kMessageWords, layout)),
      attributeList(idOf(vst3::kAttributeListWords, layout)),
      componentHandler(idOf(vst3::kComponentHandlerWords, layout)),
      componentHandler2(idOf(vst3::kComponentHandler2Words, layout)),
      stream(idOf(vst3::kStreamWords, layout)),
      parameterChanges(idOf(vst3::kParameterChangesWords, layout)),
      paramValueQueue(idOf(vst3::kParamValueQueueWords, layout)),
      eventList(idOf(vst3::kEventListWords, layout)),
      unitInfo(idOf(vst3::kUnitInfoWords, layout)),
      midiMapping(idOf(vst3::kMidiMappingWords, layout)),
      plugView(idOf(vst3::kPlugViewWords, layout)) {}

// Reads 16 bytes from `a` without a null test; callers check the pointer first.
bool sameId(const unsigned char* a, const Id& b) { return std::memcmp(a, b.data(), 16) == 0; }

HostKind::HostKind(report::IdLayout layout)
    : ids(layout),
      codes(layout == report::IdLayout::com ? vst3::kComResultCodes : vst3::kOtherResultCodes) {}

vst3::tresult HostApplication::queryInterface(const unsigned char* iid, void** object) noexcept {
  return answerQuery(this, kind_, kind_.ids.hostApplication, iid, object);
}

// Copies the closing zero as well: 10 units, or 20 bytes, of the 128 units the caller provides.
vst3::tresult HostApplication::getName(vst3::char16 name[128]) noexcept {
  if (!name) return kind_.codes.invalidArgument;
  const char16_t ours[] = u"vstcensus";
  std::memcpy(name, ours, sizeof ours);
  return vst3::kResultOk;
}

// Plug-ins ask for messages and attribute lists by class ID, with the same
// ID (or FUnknown's) as the interface; anything else is not ours to make.
vst3::tresult HostApplication::createInstance(unsigned char cid[16], unsigned char iid[16],
                                              void** object) noexcept {
  if (!object) return kind_.codes.invalidArgument;
  *object = nullptr;
  if (!cid || !iid) return kind_.codes.invalidArgument;
  // Both IDs must fit together: the message's class ID with the attribute list's interface ID is
  // refused.
  auto wanted = [&](const Id& id) {
    return sameId(cid, id) && (sameId(iid, id) || sameId(iid, kind_.ids.unknown));
  };
  // The new object's first reference passes to the module, so the module's last release is what
  // deletes it.
  if (wanted(kind_.ids.message)) {
    *object = static_cast<vst3::IMessage*>(new Message(kind_));
    return vst3::kResultOk;
  }
  if (wanted(kind_.ids.attributeList)) {
    *object = static_cast<vst3::IAttributeList*>(new AttributeList(kind_));
    return vst3::kResultOk;
  }
  return kind_.codes.noInterface;
}

vst3::tresult ComponentHandler::queryInterface(const unsigned char* iid, void** object) noexcept {
  // The handler has two interface bases at different addresses, so this one needs its own cast;
  // the shared answer below covers the first base and FUnknown. No `addRef` is needed, as the
  // count is fixed.
  if (object && iid && sameId(iid, kind_.ids.componentHandler2)) {
    *object = static_cast<vst3::IComponentHandler2*>(this);
    return vst3::kResultOk;
  }
  return answerQuery(static_cast<vst3::IComponentHandler*>(this), kind_, kind_.ids.componentHandler,
                     iid, object);
}

// Merged with an earlier request of the same flags in the same call; past
// kMostRestartKinds kinds, only the latency count still grows. No allocation
// may throw out of here: one that fails drops the record.
vst3::tresult ComponentHandler::restartComponent(std::int32_t flags) noexcept {
  std::lock_guard<std::mutex> lock(guard_);
  // Counted before the merging and the limit below, so a repeated or dropped request still shows
  // that the latency has to be read again.
  if (flags & vst3::kLatencyChanged) ++requests_.latencyRequests;
  for (RestartRequest& request : requests_.restarts) {
    // The same flags twice during "process" give one entry with a count of 2; the same flags
    // during "setActive" give an entry of their own.
    if (request.flags == flags && request.call == call_) {
      if (request.count < INT32_MAX) ++request.count;
      return vst3::kResultOk;
    }
  }
  if (requests_.restarts.size() >= kMostRestartKinds) return vst3::kResultOk;
  try {
    requests_.restarts.push_back(RestartRequest{flags, call_, 1});
  } catch (...) {
  }
  return vst3::kResultOk;
}

// Begin, perform and end all arrive here, so one complete edit of a parameter makes three calls
// but leaves one entry. Edits outside the hand-over of state are accepted and forgotten.
vst3::tresult ComponentHandler::edited(std::uint32_t id) noexcept {
  std::lock_guard<std::mutex> lock(guard_);
  std::vector<std::uint32_t>& edits = requests_.editsOnLoad;
  if (!loading_ || edits.size() >= kMostEditsOnLoad) return vst3::kResultOk;
  for (std::uint32_t seen : edits) {
    if (seen == id) return vst3::kResultOk;
  }
  try {
    edits.push_back(id);
  } catch (...) {
  }
  return vst3::kResultOk;
}

// The handler is shared by all classes of a layout, so without this a class would inherit the
// requests of the one before it.
void ComponentHandler::begin() {
  std::lock_guard<std::mutex> lock(guard_);
  requests_ = HandlerRequests();
  call_.clear();
  loading_ = false;
}

void ComponentHandler::during(const std::string& call) {
  std::lock_guard<std::mutex> lock(guard_);
  call_ = call;
}

void ComponentHandler::loading(bool state) {
  std::lock_guard<std::mutex> lock(guard_);
  loading_ = state;
}

// Returns a copy made under the lock, so the caller can read or move from it while the module
// keeps calling.
HandlerRequests ComponentHandler::requests() {
  std::lock_guard<std::mutex> lock(guard_);
  return requests_;
}

vst3::tresult EmptyParameterChanges::queryInterface(const unsigned char* iid,
                                                    void** object) noexcept {
  return answerQuery(this, kind_, kind_.ids.parameterChanges, iid, object);
}

// Every parameter gets the same queue, which keeps nothing.
vst3::IParamValueQueue* EmptyParameterChanges::addParameterData(const std::uint32_t*,
                                                                std::int32_t* index) noexcept {
  // The index is always 0 and the reported count stays 0. The queue is a member, lent without a
  // reference.
  if (index) *index = 0;
  return &queue_;
}

vst3::tresult DroppingQueue::queryInterface(const unsigned char* iid, void** object) noexcept {
  return answerQuery(this, kind_, kind_.ids.paramValueQueue, iid, object);
}

vst3::tresult EventList::queryInterface(const unsigned char* iid, void** object) noexcept {
  return answerQuery(this, kind_, kind_.ids.eventList, iid, object);
}

vst3::tresult EventList::getEvent(std::int32_t index, void* event) noexcept {
  if (!event || index < 0 || index >= getEventCount()) return kind_.codes.invalidArgument;
  std::memcpy(event, &events_[static_cast<std::size_t>(index)], sizeof(vst3::Event));
  return vst3::kResultOk;
}

vst3::tresult EventList::addEvent(void* event) noexcept {
  if (!event) return kind_.codes.invalidArgument;
  vst3::Event copy;
  std::memcpy(&copy, event, sizeof copy);
  return add(copy) ? vst3::kResultOk : kind_.codes.outOfMemory;
}

// The 4096th event is taken and the 4097th refused.
bool EventList::add(const vst3::Event& event) {
  if (events_.size() >= kMostEvents) return false;
  events_.push_back(event);
  return true;
}

vst3::tresult MemoryStream::queryInterface(const unsigned char* iid, void** object) noexcept {
  return answerQuery(this, kind_, kind_.ids.stream, iid, object);
}

std::uint32_t MemoryStream::addRef() noexcept { return ++count_; }

std::uint32_t MemoryStream::release() noexcept {
  const std::uint32_t left = --count_;
  if (left == 0) delete this;
  return left;
}

vst3::tresult MemoryStream::read(void* buffer, std::int32_t bytes, std::int32_t* done) noexcept {
  if (done) *done = 0;
  if (bytes < 0 || (!buffer && bytes > 0)) return kind_.codes.invalidArgument;
  // The position may lie past the end after a seek; then nothing is left, where a plain unsigned
  // subtraction would wrap to a huge number.
  const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  // With 10 bytes held and the position at 8, a request for 4 gives 2.
  const std::size_t count = static_cast<std::size_t>(bytes) < left ? bytes : left;
  if (count) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  if (done) *done = static_cast<std::int32_t>(count);
  // A short read at the end is no failure, as with a file: readers learn
  // the end from the count (and some treat anything but kResultOk as damage).
  return vst3::kResultOk;
}

// A write past the limit is refused whole, and noted: the state's size in
// the record is then a floor, not the size.
vst3::tresult MemoryStream::write(void* buffer, std::int32_t bytes, std::int32_t* done) noexcept {
  if (done) *done = 0;
  if (bytes < 0 || (!buffer && bytes > 0)) return kind_.codes.invalidArgument;
  const std::size_t count = static_cast<std::size_t>(bytes);
  // Compared by subtraction so that no sum can overflow. At a limit of 100 and position 90, 10
  // bytes fit and 11 are refused with nothing written.
  if (position_ > limit_ || count > limit_ - position_) {
    refusedWrite_ = true;
    return kind_.codes.outOfMemory;
  }
  // Grows only: writing 4 bytes at position 5 of a 20-byte stream overwrites them and leaves the
  // size at 20.
  if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
  if (count) std::memcpy(bytes_.data() + position_, buffer, count);
  position_ += count;
  if (done) *done = bytes;
  return vst3::kResultOk;
}

// Seeking past the end is allowed, as in a file; a write there fills the gap
// with zeros. Before the start is refused.
vst3::tresult MemoryStream::seek(std::int64_t position, std::int32_t mode,
                                 std::int64_t* result) noexcept {
  std::int64_t base = 0;
  if (mode == vst3::kSeekCurrent) {
    base = static_cast<std::int64_t>(position_);
  } else if (mode == vst3::kSeekEnd) {
    base = static_cast<std::int64_t>(bytes_.size());
  } else if (mode != vst3::kSeekSet) {
    return kind_.codes.invalidArgument;
  }
  // Tests the offset against both ends before adding it, so the sum cannot overflow. From the end
  // of 50 bytes with a limit of 100, offsets from -50 to 50 are accepted.
  if (position < -base || position > static_cast<std::int64_t>(limit_) - base) {
    return kind_.codes.invalidArgument;
  }
  // Moves the position alone; the bytes held, and so `size`, change only when something is
  // written.
  position_ = static_cast<std::size_t>(base + position);
  if (result) *result = static_cast<std::int64_t>(position_);
  return vst3::kResultOk;
}

vst3::tresult MemoryStream::tell(std::int64_t* position) noexcept {
  if (!position) return kind_.codes.invalidArgument;
  *position = static_cast<std::int64_t>(position_);
  return vst3::kResultOk;
}

}  // namespace scan
