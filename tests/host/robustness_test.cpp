// A hostile but well-behaved host: every process the library creates is driven through its
// table with odd channel counts and rates, out-of-range values, unusual lists and block
// lengths, null pointers and foreign objects. Whatever it is given, a process answers with a
// clean refusal or a success, writes only into the sample buffers of its output list and
// keeps its own tables intact. Every run uses the same seeds, so a failure repeats.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host_fixture.h"

namespace {

// The sanitizer build runs the same cases with fewer random steps.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kEffort = 1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kEffort = 1;
#else
constexpr int kEffort = 4;
#endif
#else
// Used when the compiler offers neither macro. A factor of 4 gives 10 setting modes, 40 lifetimes
// and 6000 interleaved steps; a factor of 1 gives 4, 10 and 1500.
constexpr int kEffort = 4;
#endif

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
// Used as a channel count, a sample rate, a channel number and a blob size, so a process that adds
// to it or multiplies it in 32 bits wraps around.
constexpr uint32_t kHuge = std::numeric_limits<uint32_t>::max();

// splitmix64: the same sequence on every platform and standard library.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    // Adding an odd constant walks the state through all 64-bit values before it repeats, so a
    // seed of zero works as well as another. The unsigned arithmetic wraps by definition. Each
    // draw changes the ones after it, so an added or removed call shifts the rest of a test's
    // random choices.
    uint64_t Next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A bound of 0 returns 0 without drawing, which avoids a division by zero and leaves the
    // sequence where it was.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    // Below(100) gives 0 to 99, so 0 percent is never true and 100 percent is always true.
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    int32_t AnyInt() { return static_cast<int32_t>(static_cast<uint32_t>(Next())); }
    // Both ends are included. The span is computed in 64 bits because the full int32 range holds
    // 2^32 values, one more than 32 bits can count. With lo -2 and hi 3 the span is 6, the offset
    // is 0 to 5 and the result is -2 to 3. A reversed range returns lo without drawing.
    int32_t Between(int32_t lo, int32_t hi) {
        if (hi < lo) return lo;
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1u;
        return static_cast<int32_t>(lo + static_cast<int64_t>(Next() % span));
    }
    // Keeps the top 24 bits, which a float holds exactly, so the largest result is 1 - 2^-24 and
    // rounding can't produce 1.0.
    float Unit() { return static_cast<float>(Next() >> 40) / static_cast<float>(1u << 24); }
    template <class T>
    const T& Pick(const std::vector<T>& v) {
        // The vector must not be empty: Below(0) returns 0 and element 0 would not exist. The
        // result is a reference into the vector, so the vector has to outlive it.
        return v[Below(static_cast<uint32_t>(v.size()))];
    }

private:
    uint64_t s_;
};

// Collects problems; reports the first few in full so that one fault does not flood the log.
struct Findings {
    // Goes on counting past the reported findings, so the final comparison with 0 in a test shows
    // the full total.
    int count = 0;
    void Add(const std::string& what) {
        // ADD_FAILURE does not leave the test, so the sweep continues after a finding. Findings 1
        // to 20 are printed and the 21st and later ones are counted silently.
        if (++count <= 20) ADD_FAILURE() << what;
    }
};

// --- The processes under test ---------------------------------------------------------------

struct ProcessKind {
    std::string name;
    bool utilityBacked;  // parameters go through a tuning utility and are range-checked
    bool limits;         // output of finite input must be finite
};

// The context must point to a vector of strings. The name is copied into a string, so nothing
// depends on the library's pointer once the callback has returned.
void CollectName(const char* name, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(name);
}

constexpr const char* kVoiceProcess = "ORV AEC/NR";

// Every process the library enumerates and can create today.
const std::vector<ProcessKind>& Kinds() {
    // Built on first use and unchanged afterwards, so an index into this list keeps naming the
    // same process. Live::kind and the test that walks two lists in parallel rely on that.
    static const std::vector<ProcessKind> kinds = [] {
        std::vector<std::string> names;
        HostLib().enumProcesses(CollectName, &names);
        std::vector<ProcessKind> k;
        for (const std::string& n : names) {
            // A trial creation whose instance is dropped at once. A name that is enumerated but
            // can't be created stays out of the list, so the tests can assert that creation
            // succeeds.
            if (!CreateProcess(n.c_str())) continue;
#ifdef _WIN32
            // Every Initialize of the voice process opens the loopback stream, which takes
            // about a second of retries without a playback device: it has a test of its own.
            if (n == kVoiceProcess) continue;
#endif
            const bool util = n == "ORV Vela" || n == "ORV Lowvo HDX";
            // A name not mentioned here gets false for both flags: its blocks are still checked
            // for stray writes and its rows for refusals that change a value, but not for ranges
            // or finite output.
            k.push_back({n, util, util || n == "ORV Hard Limiter" || n == kVoiceProcess});
        }
        return k;
    }();
    return kinds;
}

// The rows a process publishes, whichever of the two lists it answers.
std::vector<ORVParamDescriptor> RowsOf(IORVDSP* p) {
    const ORVParamDescriptor* rows = nullptr;
    uint32_t n = p->GetParameterDescriptors(&rows);
    // The fixed list is asked only when the first list is empty, so a process that answers both is
    // represented by its first list.
    if (n == 0) n = p->GetFixedParameterDescriptors(&rows);
    if (n == 0 || rows == nullptr) return {};
    // The rows are copied but their key and entry pointers are not followed, so callers use the
    // result while the process is alive. RowPrint makes the text copy that can outlive it.
    return std::vector<ORVParamDescriptor>(rows, rows + n);
}

// A deep copy of the rows (keys and entry keys as text), to see that they never change.
std::vector<std::string> RowPrint(IORVDSP* p) {
    std::vector<std::string> out;
    for (const ORVParamDescriptor& r : RowsOf(p)) {
        // A null key or entry is written as text, so a pointer that turns null during a test shows
        // up as a difference instead of a crash here.
        std::string s = r.key != nullptr ? r.key : "<null>";
        s += "|" + std::to_string(r.min) + "|" + std::to_string(r.max) + "|" +
             std::to_string(r.defaultValue) + "|" + std::to_string(r.reserved) + "|" +
             std::to_string(r.type) + "|" + std::to_string(r.scale);
        // The entry list is walked only when it exists, since a row may carry a count with a null
        // list.
        for (uint32_t j = 0; j < r.enumCount && r.enumKeys != nullptr; ++j) {
            s += "|";
            s += r.enumKeys[j] != nullptr ? r.enumKeys[j] : "<null>";
        }
        out.push_back(s);
    }
    return out;
}

// --- Guarded sample buffers and channel lists -----------------------------------------------

constexpr uint32_t kGuardWords = 16;

// Guard words are signalling NaNs no process makes, different in every buffer and position,
// so that a sample copied from one buffer's guard into another's still shows.
uint32_t GuardBits(uint32_t buffer, uint32_t word) {
    // The base has all exponent bits set, the quiet bit clear and bit 21 set, so it stays a
    // signalling NaN even when the added number is 0. Word 17 of buffer 2 gives 2 * 32 + 17 = 81,
    // or 0x7FA00051. The mask keeps 21 bits, which leaves the patterns distinct for 65536 buffers.
    return 0x7FA00000u | ((buffer * 2u * kGuardWords + word) & 0x1FFFFFu);
}

// Copies bytes instead of assigning a float, because a float load or store may turn a signalling
// NaN into a quiet one on some processors and so alter the guard.
void PutBits(float* f, uint32_t bits) {
    std::memcpy(f, &bits, sizeof bits);
}
uint32_t BitsOf(const float* f) {
    uint32_t b;
    std::memcpy(&b, f, sizeof b);
    return b;
}

// frames samples with guard words on both sides.
struct GuardedBuffer {
    // Laid out as 16 guard words, then the samples, then 16 guard words; 4096 frames take 4128
    // floats.
    std::vector<float> words;
    uint32_t frames;
    uint32_t id;

    GuardedBuffer(uint32_t n, uint32_t bufferId)
        : words(n + 2 * kGuardWords), frames(n), id(bufferId) {
        for (uint32_t i = 0; i < kGuardWords; ++i) {
            PutBits(&words[i], GuardBits(id, i));
            // The trailing guard starts right after the last sample and takes numbers 16 to 31, so
            // it differs from the leading guard. With 0 frames the two guards touch.
            PutBits(&words[kGuardWords + n + i], GuardBits(id, kGuardWords + i));
        }
    }
    // Not null even for 0 frames. It then points at the first trailing guard word, so a single
    // sample written for an empty block is noticed.
    float* data() { return words.data() + kGuardWords; }
    // Compares bit patterns, because a NaN compared as a float is unequal even to itself and an
    // intact guard would look damaged.
    bool GuardsIntact() const {
        for (uint32_t i = 0; i < kGuardWords; ++i) {
            if (BitsOf(&words[i]) != GuardBits(id, i) ||
                BitsOf(&words[kGuardWords + frames + i]) != GuardBits(id, kGuardWords + i)) {
                return false;
            }
        }
        return true;
    }
    // Samples as integers, so that two copies of the same NaN compare equal and a change from 0 to
    // -0 counts as a change.
    std::vector<uint32_t> Bits() const {
        std::vector<uint32_t> b(frames);
        // An empty vector may return a null pointer, which memcpy must not be given even for a
        // length of 0.
        if (frames != 0) std::memcpy(b.data(), words.data() + kGuardWords, frames * sizeof(float));
        return b;
    }
    bool AllFinite() const {
        for (uint32_t i = 0; i < frames; ++i) {
            if (!std::isfinite(words[kGuardWords + i])) return false;
        }
        return true;
    }
};

// One list member: its channel number and the buffer it points at (-1: a null data pointer).
struct Member {
    // Several members may name the same buffer, which is how the layouts express in-place and
    // shared processing.
    uint32_t channel;
    int buffer;
};

struct Layout {
    const char* name;
    std::vector<Member> in, out;
    // A null flag replaces the whole list pointer by null, while a buffer of -1 keeps the member
    // in the list and makes just its data null.
    bool nullIn = false, nullOut = false;
    // A ring flag links the last member back to the first instead of ending the list with null.
    bool ringIn = false, ringOut = false;
    // When set, out stays empty in the table, and Block takes the members of in for both
    // directions.
    bool sameList = false;  // out is the very list in
};

const std::vector<Layout>& Layouts() {
    // The order matters: index 0 is used elsewhere as the plain stereo block, and the first three
    // entries are picked from as the layouts that have both channels on both sides.
    static const std::vector<Layout> layouts = [] {
        std::vector<Layout> l;
        auto add = [&](const char* name, std::vector<Member> in, std::vector<Member> out) {
            Layout x;
            x.name = name;
            x.in = std::move(in);
            x.out = std::move(out);
            l.push_back(x);
            // Points into the growing vector, so it is good only until the next add. The callers
            // below use it before that.
            return &l.back();
        };
        add("stereo", {{0, 0}, {1, 1}}, {{0, 2}, {1, 3}});
        add("stereo, right before left", {{1, 1}, {0, 0}}, {{1, 3}, {0, 2}});
        add("in == out", {{0, 0}, {1, 1}}, {})->sameList = true;
        // Buffer 0 is input and output at once and may change, while buffer 1 is input only and
        // must keep its samples.
        add("one buffer shared", {{0, 0}, {1, 1}}, {{0, 0}, {1, 2}});
        // Output channel 0 lies in the buffer of input channel 1 and the reverse, so writing one
        // output channel overwrites input of the other.
        add("buffers crossed", {{0, 0}, {1, 1}}, {{0, 1}, {1, 0}});
        add("same buffer for both sides", {{0, 0}, {1, 0}}, {{0, 1}, {1, 1}});
        add("input lacks channel 0", {{1, 1}}, {{0, 2}, {1, 3}});
        add("input lacks channel 1", {{0, 0}}, {{0, 2}, {1, 3}});
        add("output lacks channel 0", {{0, 0}, {1, 1}}, {{1, 3}});
        add("output lacks channel 1", {{0, 0}, {1, 1}}, {{0, 2}});
        add("single channel", {{0, 0}}, {{0, 2}});
        // Channel 0 appears twice on the input side, in buffers 0 and 1, and channel 1 twice on
        // the output side, in buffers 2 and 3. The two lists also order their channels
        // differently.
        add("duplicated channel numbers", {{0, 0}, {0, 1}, {1, 4}}, {{1, 2}, {1, 3}, {0, 5}});
        add("with side channel 7", {{0, 0}, {1, 1}, {7, 4}}, {{0, 2}, {1, 3}, {7, 5}});
        add("channel 7 only", {{7, 0}}, {{7, 1}});
        add("eight channels", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}},
            {{0, 8}, {1, 9}, {2, 10}, {3, 11}, {4, 12}, {5, 13}, {6, 14}, {7, 15}});
        // The huge number comes first in both lists, so it is met before channels 0 and 1 are
        // found. Using it as an array index would reach far outside any table.
        add("huge channel numbers", {{kHuge, 0}, {0, 1}, {1, 2}}, {{kHuge, 3}, {1, 4}, {0, 5}});
        // No member has a null next pointer, so a search for a missing channel has to end by some
        // other means than the end of the list.
        add("ring input", {{0, 0}, {1, 1}}, {{0, 2}, {1, 3}})->ringIn = true;
        {
            Layout* x = add("rings both", {{0, 0}, {1, 1}}, {{0, 2}, {1, 3}});
            x->ringIn = x->ringOut = true;
        }
        {
            // The single member's next pointer is its own address, and the same member serves as
            // input and output.
            Layout* x = add("ring of one, in == out", {{0, 0}}, {});
            x->ringIn = x->sameList = true;
        }
        {
            Layout* x = add("ring in == out", {{0, 0}, {1, 1}}, {});
            x->ringIn = x->sameList = true;
        }
        add("null input list", {}, {{0, 2}, {1, 3}})->nullIn = true;
        add("null output list", {{0, 0}, {1, 1}}, {})->nullOut = true;
        {
            Layout* x = add("both lists null", {}, {});
            x->nullIn = x->nullOut = true;
        }
        add("null data in input", {{0, 0}, {1, -1}}, {{0, 2}, {1, 3}});
        add("null data in output", {{0, 0}, {1, 1}}, {{0, -1}, {1, 3}});
        // No member names a buffer, so Block creates none and checks the list members alone.
        add("null data everywhere", {{0, -1}, {1, -1}}, {{0, -1}, {1, -1}});
        return l;
    }();
    return layouts;
}

struct Signal {
    const char* name;
    bool finite;
};

const std::vector<Signal>& Signals() {
    // The position in this list is the number Fill switches on, and tests pass some of these
    // numbers directly. The finite signals are 0 to 5 and the others 6 to 8; the interleaving test
    // draws from 0 to 5 when it wants finite input.
    static const std::vector<Signal> s = {
        {"silence", true},
        {"full scale", true},
        {"sine", true},
        {"four times full scale", true},
        {"denormals", true},
        {"noise", true},
        {"NaN", false},
        {"infinities", false},
        {"NaN and inf among samples", false},
    };
    return s;
}

// Signals 4, 5 and 8 draw from the generator and the others do not, so the chosen signal also
// decides where the random sequence stands afterwards.
void Fill(float* d, uint32_t n, size_t signal, Rng& rng) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint32_t i = 0; i < n; ++i) {
        float v = 0.0f;
        switch (signal) {
            case 0:
                v = 0.0f;
                break;
            case 1:
                // Samples 0 to 6 are 1, samples 7 to 13 are -1: a square wave with a period of 14
                // samples.
                v = (i / 7u) % 2u == 0 ? 1.0f : -1.0f;
                break;
            case 2:
                v = 0.9f * std::sin(0.05f * static_cast<float>(i));
                break;
            case 3:
                // The sign flips after three samples, giving a square wave of period 6 well above
                // the nominal range, which makes a limiter work.
                v = (i / 3u) % 2u == 0 ? 4.0f : -4.0f;
                break;
            case 4:
                // The magnitude lies between about 1e-40 and 2e-40, below the smallest normal
                // float of about 1.2e-38, so the samples are denormal with either sign.
                v = (rng.Chance(50) ? 1.0f : -1.0f) * 1e-40f * (1.0f + rng.Unit());
                break;
            case 5:
                v = 2.0f * rng.Unit() - 1.0f;
                break;
            case 6:
                v = nan;
                break;
            case 7:
                // Neighbours have opposite signs, so a filter that adds them gets NaN out of
                // infinities.
                v = i % 2u == 0 ? inf : -inf;
                break;
            default: {
                const uint32_t r = rng.Below(4);
                // NaN, infinity, negative infinity and an ordinary sample below 0.5 are equally
                // likely, so finite samples arrive in between and after the bad ones.
                v = r == 0 ? nan : r == 1 ? inf : r == 2 ? -inf : 0.5f * rng.Unit();
            }
        }
        d[i] = v;
    }
}

// What the host callback saw; it writes its side channel on every call.
struct CallbackLog {
    // RunBlock expects at most one call per block, with the frame count the host passed to
    // Process.
    int calls = 0;
    bool badList = false;
    uint32_t frames = 0;
};

void WriteSideChannel(ORVChannelBuffer* list, uint32_t frames, void* context) {
    CallbackLog* log = static_cast<CallbackLog*>(context);
    ++log->calls;
    log->frames = frames;
    // The first member has to be channel 7. Null data is accepted for 0 frames only, since nothing
    // is written then. The check comes before the loop so that a wrong list is reported and not
    // written to.
    if (list == nullptr || list->channel != 7 || (frames != 0 && list->data == nullptr)) {
        log->badList = true;
        return;
    }
    for (uint32_t i = 0; i < frames; ++i)
        list->data[i] = 0.25f * std::sin(0.1f * static_cast<float>(i));
}

// Compares the fields and not the sample contents. Changing a data or next pointer counts as
// damage to the host's list even when the new pointer would be usable.
bool SameMember(const ORVChannelBuffer& a, const ORVChannelBuffer& b) {
    return a.data == b.data && a.channel == b.channel && a.reserved == b.reserved &&
           a.next == b.next;
}

// One block as a host lays it out, with everything needed to check it afterwards.
class Block {
public:
    // The order of the steps matters: buffers are created and filled, the lists are linked to
    // them, and then copies of members and samples are taken as the reference for Check.
    Block(const Layout& layout, uint32_t frames, size_t signal, Rng& rng) {
        int maxBuffer = -1;
        for (const Member& m : layout.in) maxBuffer = std::max(maxBuffer, m.buffer);
        for (const Member& m : layout.out) maxBuffer = std::max(maxBuffer, m.buffer);
        buffers_.reserve(static_cast<size_t>(maxBuffer + 1));
        // One buffer for each index up to the highest one named, even if no member uses it. The
        // layout without output channel 0 names 0, 1 and 3, so buffer 2 exists too and its guards
        // are watched.
        for (int b = 0; b <= maxBuffer; ++b)
            buffers_.emplace_back(frames, static_cast<uint32_t>(b));
        inBuffers_.assign(buffers_.size(), false);
        outBuffers_.assign(buffers_.size(), false);
        for (const Member& m : layout.in) {
            if (m.buffer >= 0) inBuffers_[static_cast<size_t>(m.buffer)] = true;
        }
        // When the list is shared, the input buffers count as output as well, which allows the
        // process to change them.
        for (const Member& m : layout.sameList ? layout.in : layout.out) {
            if (m.buffer >= 0) outBuffers_[static_cast<size_t>(m.buffer)] = true;
        }
        for (size_t b = 0; b < buffers_.size(); ++b) {
            // A buffer used in both directions holds the signal. A buffer that is not an input
            // starts at 0.5, a finite value, so one the process leaves untouched passes the check
            // for finite output.
            if (inBuffers_[b])
                Fill(buffers_[b].data(), frames, signal, rng);
            else
                for (uint32_t i = 0; i < frames; ++i) buffers_[b].data()[i] = 0.5f;
        }
        // Link stores raw pointers into the buffers, so the buffers must be complete before this
        // point and must not be replaced later.
        Link(layout.in, layout.ringIn, inMembers_);
        Link(layout.out, layout.ringOut, outMembers_);
        in_ = layout.nullIn || inMembers_.empty() ? nullptr : &inMembers_[0];
        // The shared case is tested first, so out equals in whatever in turned out to be. An empty
        // list becomes a null pointer in the other cases.
        out_ = layout.sameList                         ? in_
               : layout.nullOut || outMembers_.empty() ? nullptr
                                                       : &outMembers_[0];
        // The next pointers in the copies still refer to the original members, so an untouched
        // list compares equal field by field.
        inCopy_ = inMembers_;
        outCopy_ = outMembers_;
        for (size_t b = 0; b < buffers_.size(); ++b) before_.push_back(buffers_[b].Bits());
    }
    // The members hold pointers to each other and to the buffers of this object; a copy would
    // point into the block it came from.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    ORVChannelBuffer* in() { return in_; }
    ORVChannelBuffer* out() { return out_; }

    // Guards, the host's own records and input-only buffers must be as they were.
    void Check(bool processed, bool expectFinite, const std::string& where, Findings& f) {
        // Guards, input-only buffers and list members are checked after a refusal too. Finite
        // output is asked for only when the block was processed.
        for (size_t b = 0; b < buffers_.size(); ++b) {
            if (!buffers_[b].GuardsIntact())
                f.Add(where + ": wrote outside buffer " + std::to_string(b));
            // A buffer that is also an output is left out, because processing in place is meant to
            // change it.
            if (inBuffers_[b] && !outBuffers_[b] && buffers_[b].Bits() != before_[b]) {
                f.Add(where + ": wrote into input-only buffer " + std::to_string(b));
            }
            if (processed && expectFinite && outBuffers_[b] && !buffers_[b].AllFinite()) {
                f.Add(where + ": non-finite output in buffer " + std::to_string(b));
            }
        }
        for (size_t i = 0; i < inMembers_.size(); ++i) {
            if (!SameMember(inMembers_[i], inCopy_[i]))
                f.Add(where + ": changed an input list member");
        }
        for (size_t i = 0; i < outMembers_.size(); ++i) {
            if (!SameMember(outMembers_[i], outCopy_[i]))
                f.Add(where + ": changed an output list member");
        }
    }

private:
    void Link(const std::vector<Member>& ms, bool ring, std::vector<ORVChannelBuffer>& out) {
        // Sized once before addresses are taken; a later resize could move the members and leave
        // the next pointers dangling.
        out.resize(ms.size());
        for (size_t i = 0; i < ms.size(); ++i) {
            float* d =
                ms[i].buffer >= 0 ? buffers_[static_cast<size_t>(ms[i].buffer)].data() : nullptr;
            // With two members and a ring, the first points to the second and the second back to
            // the first. Without a ring the last one gets null.
            ORVChannelBuffer* next = i + 1 < ms.size() ? &out[i + 1] : ring ? &out[0] : nullptr;
            out[i] = {d, ms[i].channel, 0, next};
        }
    }

    std::vector<GuardedBuffer> buffers_;
    std::vector<bool> inBuffers_, outBuffers_;
    std::vector<ORVChannelBuffer> inMembers_, outMembers_, inCopy_, outCopy_;
    // Sample bits of each buffer before processing, indexed like buffers_.
    std::vector<std::vector<uint32_t>> before_;
    ORVChannelBuffer* in_ = nullptr;
    ORVChannelBuffer* out_ = nullptr;
};

// Contains the empty block, a single frame and the neighbours of 64 and 256, where splitting into
// fixed chunks leaves a remainder of one or falls one short.
const std::vector<uint32_t> kFrameCounts = {0, 1, 63, 64, 255, 256, 257, 4096};
const std::vector<uint32_t> kChannelCounts = {0, 1, 2, 3, 8, 65536, kHuge};
const std::vector<uint32_t> kRates = {0, 8000, 32000, 44100, 48000, 96000, kHuge};

// Runs one block and checks it. callbackMode: 0 none, 1 a null callback function, 2 the
// side-channel writer.
// A limiting process that was once fed NaN or infinity keeps them in its filter and limiter
// state (nothing in the chain removes them), so its output is checked for finite samples
// only while it has seen finite input alone; poisoned says whether it has seen other input.
void RunBlock(IORVDSP* p, const ProcessKind& kind, const Layout& layout, uint32_t frames,
              size_t signal, int callbackMode, Rng& rng, const std::string& context, Findings& f,
              bool* poisoned = nullptr) {
    Block block(layout, frames, signal, rng);
    CallbackLog log;
    // This callback object exists but has no function, which is a different case from passing no
    // callback object at all. Its context is valid, so a process can't tell it apart by that
    // field.
    ORVProcessCallback nullFn = {nullptr, &log};
    ORVProcessCallback writer = {WriteSideChannel, &log};
    ORVProcessCallback* cb = callbackMode == 1 ? &nullFn : callbackMode == 2 ? &writer : nullptr;
    const bool ok = p->Process(block.in(), block.out(), frames, cb);
    const std::string where = context + " " + kind.name + " [" + layout.name + ", " +
                              std::to_string(frames) + " frames, " + Signals()[signal].name +
                              ", callback " + std::to_string(callbackMode) + "]";
    // Read before this block is marked below, so it describes the earlier blocks; the block's own
    // signal is judged by its finite flag. A null pointer means the caller vouches for earlier
    // input.
    const bool clean = poisoned == nullptr || !*poisoned;
    block.Check(ok, kind.limits && Signals()[signal].finite && clean, where, f);
    // Marked even if the process refused the block. After one NaN block, a later sine block is
    // still checked for stray writes but no longer for finite output.
    if (poisoned != nullptr && !Signals()[signal].finite) *poisoned = true;
    // Modes 0 and 1 leave the log at zero calls and pass. In mode 2 a block without a call is
    // accepted too, so what is checked is that a call, if made, came once with the right list and
    // length.
    if (log.calls > 1 || log.badList || (log.calls == 1 && log.frames != frames)) {
        f.Add(where + ": the callback was handed a wrong side channel");
    }
}

// --- Blocks ---------------------------------------------------------------------------------

TEST(Robustness, EveryProcessSurvivesEveryListShapeBlockLengthAndSignal) {
    // Without a minimum, an empty list of processes would make the loops below do nothing and the
    // test pass.
    ASSERT_GE(Kinds().size(), 5u);
    Findings f;
    Rng rng(0xB10C5EEDu);
    // Stream set-ups a host may pick, each applied again between blocks.
    const std::vector<std::pair<uint32_t, uint32_t>> setups = {
        {2, 48000}, {1, 44100}, {0, 0}, {8, 32000}, {3, 96000}, {kHuge, kHuge}, {2, 8000}};
    for (const ProcessKind& kind : Kinds()) {
        ProcessPtr p = CreateProcess(kind.name.c_str());
        ASSERT_TRUE(p) << kind.name;
        const std::vector<std::string> rows = RowPrint(p.get());
        bool poisoned = false;
        // All finite signals first, then the NaN and infinity ones.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& s : setups) {
                // The result is ignored because a process may refuse an odd set-up. The blocks
                // that follow have to be handled in either case.
                p->Initialize(s.first, s.second);
                const std::string context =
                    "init(" + std::to_string(s.first) + ", " + std::to_string(s.second) + ")";
                for (const Layout& layout : Layouts()) {
                    for (uint32_t frames : kFrameCounts) {
                        for (size_t signal = 0; signal < Signals().size(); ++signal) {
                            // Pass 0 takes the finite signals through all set-ups and layouts
                            // while poisoned is still false. Mixing the passes would switch off
                            // the finite check after the first NaN block for the rest of this
                            // instance's life.
                            if (Signals()[signal].finite != (pass == 0)) continue;
                            RunBlock(p.get(), kind, layout, frames, signal,
                                     static_cast<int>(rng.Below(3)), rng, context, f, &poisoned);
                        }
                    }
                }
            }
        }
        // The rows are read again as text, so a change in a published string is found even if its
        // pointer stayed the same.
        if (RowPrint(p.get()) != rows)
            f.Add(kind.name + ": descriptor rows changed while processing");
    }
    EXPECT_EQ(f.count, 0);
}

// The voice process, initialised once: every list shape, block length and signal, with the
// callback in every form. Its output of finite input is finite and stays inside its buffers;
// a block with NaN or infinity is refused without a trace.
TEST(Robustness, TheVoiceProcessSurvivesEveryListShapeBlockLengthAndSignal) {
    Findings f;
    Rng rng(0xAEC0A1u);
    ProcessPtr p = CreateProcess(kVoiceProcess);
    ASSERT_TRUE(p);
    // Described by hand because Kinds() leaves this process out on Windows. It is not
    // range-checked, but its output must be finite.
    const ProcessKind kind = {kVoiceProcess, false, true};
    ASSERT_TRUE(p->Initialize(2, 16000));
    for (int enable = 0; enable < 2; ++enable) {
        ASSERT_TRUE(p->SetParameter("AECNR-Process Enable", enable));
        for (const Layout& layout : Layouts()) {
            for (uint32_t frames : kFrameCounts) {
                for (size_t signal = 0; signal < Signals().size(); ++signal) {
                    // Starts again for each block, so finite input is checked even right after a
                    // NaN block. This is stricter than in the other tests and holds the process to
                    // leaving no trace of a refused block.
                    bool poisoned = false;
                    RunBlock(p.get(), kind, layout, frames, signal, static_cast<int>(rng.Below(3)),
                             rng, enable ? "canceller on" : "canceller off", f, &poisoned);
                }
            }
        }
    }
    EXPECT_EQ(f.count, 0);
}

TEST(Robustness, TheSideChannelCallbackRunsForEveryBlockLengthAndLayout) {
    Findings f;
    Rng rng(0x51DEC4A1u);
    ProcessPtr p = CreateProcess("ORV KTE+");
    ASSERT_TRUE(p);
    // Both flags are false, so these runs check memory, list members and the callback's arguments
    // but not the sample values. The process is used as created, without Initialize.
    const ProcessKind kind = {"ORV KTE+", false, false};
    for (const Layout& layout : Layouts()) {
        for (uint32_t frames : kFrameCounts)
            RunBlock(p.get(), kind, layout, frames, 2, 2, rng, "", f);
    }
    EXPECT_EQ(f.count, 0);
}

// --- Parameters -----------------------------------------------------------------------------

std::vector<int32_t> HostileValues(const ORVParamDescriptor& r, Rng& rng) {
    // The ends of the row, zero, the ends of the integer type, a random integer and a random value
    // inside the row. One step beyond either end is added below.
    std::vector<int32_t> v = {
        r.min, r.max, 0, kIntMin, kIntMax, rng.AnyInt(), rng.Between(r.min, r.max)};
    // A row that already starts at the smallest integer has no value below it, and subtracting
    // would overflow. A row of -10 to 10 gets -11 here and 11 on the next line.
    if (r.min > kIntMin) v.push_back(r.min - 1);
    if (r.max < kIntMax) v.push_back(r.max + 1);
    return v;
}

bool InRange(const ORVParamDescriptor& r, int32_t v) {
    return v >= r.min && v <= r.max;
}

// Rows whose read-back may legitimately leave the published range, with the reason.
const std::map<std::string, const char*>& ReadBackOutsideRangeAllowed() {
    // Empty, so no row is exempt. An entry maps a row key to the reason for its exemption.
    static const std::map<std::string, const char*> allowed = {};
    return allowed;
}

struct RangeReport {
    std::set<std::string> rows;
    void Note(const ProcessKind& kind, const ORVParamDescriptor& r, int32_t set, int32_t got,
              Findings& f) {
        const std::string line = kind.name + " " + r.key + ": set " + std::to_string(set) +
                                 " reads back " + std::to_string(got) + " outside " +
                                 std::to_string(r.min) + " .. " + std::to_string(r.max);
        // insert reports whether the key is new, so the line is printed at its first sighting
        // only; a key seen again, even in another process, is not printed a second time.
        if (rows.insert(r.key).second) std::printf("[ range  ] %s\n", line.c_str());
        // Runs for repeated sightings too, so each one of a row that is not exempt adds to the
        // total.
        if (ReadBackOutsideRangeAllowed().count(r.key) == 0) f.Add(line);
    }
};

// Sets every value of HostileValues on one plain row and checks each answer.
void SweepPlainRow(IORVDSP* p, const ProcessKind& kind, const ORVParamDescriptor& r, Rng& rng,
                   RangeReport& range, Findings& f) {
    const std::string key = r.key;
    for (int32_t value : HostileValues(r, rng)) {
        const std::string where = kind.name + " " + key + " = " + std::to_string(value);
        // Keeps a defined value if the read fails without writing, so the comparison after the set
        // does not use an uninitialised variable.
        int32_t before = -777;
        if (!p->GetParameter(r.key, &before)) f.Add(where + ": could not be read before setting");
        const bool ok = p->SetParameter(r.key, value);
        int32_t after = -777;
        if (!p->GetParameter(r.key, &after)) {
            f.Add(where + ": could not be read back");
            // Without a successful read there is no value to compare, so the remaining checks for
            // this value are skipped.
            continue;
        }
        // A refusal must leave the old value. An accepted value may read back differently here,
        // because exact read-back is not required in this sweep.
        if (!ok && after != before)
            f.Add(where + ": refused but changed from " + std::to_string(before));
        if (kind.utilityBacked) {
            // Only processes that check ranges are held to this; others may accept a value outside
            // the published row.
            if (ok && !InRange(r, value))
                f.Add(where + ": accepted outside " + std::to_string(r.min) + " .. " +
                      std::to_string(r.max));
            // Looks at the value read back, whether the set was accepted or refused, so a stored
            // value outside the row is noted in both cases.
            if (!InRange(r, after)) range.Note(kind, r, value, after, f);
        }
        // A value is never taken for an entry key.
        if (p->SetParameterEnum(r.key, "1") || p->SetParameterEnum(r.key, "")) {
            f.Add(where + ": a plain row took an entry key");
        }
    }
}

bool IsEntryOf(const ORVParamDescriptor& r, const char* key) {
    for (uint32_t j = 0; j < r.enumCount; ++j) {
        // Compares the text and not the pointer, so a process may return its own copy of an entry.
        // A null key is not an entry.
        if (key != nullptr && std::strcmp(r.enumKeys[j], key) == 0) return true;
    }
    return false;
}

void SweepEnumRow(IORVDSP* p, const ProcessKind& kind, const ORVParamDescriptor& r,
                  const std::vector<ORVParamDescriptor>& rows, Rng& rng, Findings& f) {
    const std::string key = r.key;
    for (uint32_t j = 0; j < r.enumCount; ++j) {
        const std::string where = kind.name + " " + key + " <- " + r.enumKeys[j];
        const char* before = nullptr;
        const bool hadBefore = p->GetParameterEnum(r.key, &before);
        // Kept as a string, so the comparison does not depend on what the returned pointer shows
        // after the set.
        const std::string beforeKey = hadBefore && before != nullptr ? before : "";
        const bool ok = p->SetParameterEnum(r.key, r.enumKeys[j]);
        const char* got = nullptr;
        const bool read = p->GetParameterEnum(r.key, &got);
        // A successful set must leave the row readable with one of its own entries; it is not
        // compared with the entry just requested.
        if (ok && (!read || !IsEntryOf(r, got))) f.Add(where + ": set but no entry reads back");
        // A refusal leaves the same entry in place, not merely some readable entry.
        const std::string gotKey = read && got != nullptr ? got : "";
        if (!ok && (read != hadBefore || gotKey != beforeKey)) {
            f.Add(where + ": refused but changed from '" + beforeKey + "' to '" + gotKey + "'");
        }
    }
    // Unknown entries, another row's entries and a null entry are refused and change nothing.
    std::vector<std::string> strangers = {"", "No Such Entry", std::string(r.enumKeys[0]) + " ",
                                          std::string(r.enumKeys[0]).substr(1)};
    for (const ORVParamDescriptor& other : rows) {
        if (other.enumCount == 0 || std::strcmp(other.key, r.key) == 0) continue;
        const char* e = other.enumKeys[rng.Below(other.enumCount)];
        // Two rows can share an entry text. Such an entry is valid here as well and would wrongly
        // be expected to be refused.
        if (!IsEntryOf(r, e)) strangers.push_back(e);
        // The list starts with four strangers and stops at seven, so at most three entries come
        // from other rows.
        if (strangers.size() > 6) break;
    }
    for (const std::string& s : strangers) {
        const char* before = nullptr;
        const bool hadBefore = p->GetParameterEnum(r.key, &before);
        if (p->SetParameterEnum(r.key, s.c_str()))
            f.Add(kind.name + " " + key + " took unknown entry '" + s + "'");
        const char* after = nullptr;
        const bool hasAfter = p->GetParameterEnum(r.key, &after);
        // The texts are compared only when both reads succeeded: the first test rules out a
        // mismatch and the second a pair of failures, in which case both pointers could be null.
        if (hadBefore != hasAfter || (hasAfter && std::strcmp(before, after) != 0)) {
            f.Add(kind.name + " " + key + " changed on unknown entry '" + s + "'");
        }
    }
    if (p->SetParameterEnum(r.key, nullptr)) f.Add(kind.name + " " + key + " took a null entry");
    // The plain forms refuse an enumerated row of a utility-backed process.
    if (kind.utilityBacked) {
        // The get must fail as well as both sets, so a host can't mistake an entry's number for a
        // plain value.
        int32_t v = 0;
        if (p->SetParameter(r.key, 0) || p->SetParameter(r.key, kIntMax) ||
            p->GetParameter(r.key, &v)) {
            f.Add(kind.name + " " + key + ": an enumerated row answered a plain set or get");
        }
    }
}

TEST(Robustness, EveryParameterAcceptsOrRefusesHostileValuesAndReadsBackCleanly) {
    Findings f;
    RangeReport range;
    Rng rng(0x9A7A3E7Eu);
    for (const ProcessKind& kind : Kinds()) {
        for (const auto& setup :
             std::vector<std::pair<uint32_t, uint32_t>>{{2, 48000}, {0, 0}, {kHuge, 44100}}) {
            // A new process for each set-up, so values left by one sweep do not influence the
            // next. The result of Initialize is ignored because the odd set-ups may be refused.
            ProcessPtr p = CreateProcess(kind.name.c_str());
            ASSERT_TRUE(p);
            p->Initialize(setup.first, setup.second);
            const std::vector<ORVParamDescriptor> rows = RowsOf(p.get());
            for (const ORVParamDescriptor& r : rows) {
                ASSERT_NE(r.key, nullptr);
                if (r.enumCount != 0) {
                    ASSERT_NE(r.enumKeys, nullptr) << r.key;
                    SweepEnumRow(p.get(), kind, r, rows, rng, f);
                } else if (!(kind.utilityBacked && r.type == ORV_PARAM_ENUM)) {
                    // Also reached by a row of enumerated type without entries when the process is
                    // not utility-backed. In a utility-backed process such a row is skipped, since
                    // it has neither entries to set nor a plain form.
                    SweepPlainRow(p.get(), kind, r, rng, range, f);
                }
            }
            // Every plain row still reads back, within range where the process checks ranges.
            for (const ORVParamDescriptor& r : rows) {
                // Utility-backed processes refuse plain reads of enumerated rows. In the other
                // processes those rows must still answer a plain read.
                if (r.enumCount != 0 && kind.utilityBacked) continue;
                int32_t v = 0;
                if (!p->GetParameter(r.key, &v))
                    f.Add(kind.name + " " + r.key + ": unreadable after the sweep");
                else if (kind.utilityBacked && !InRange(r, v))
                    range.Note(kind, r, v, v, f);
            }
            // One block at the end: the settings left behind are processable.
            Layout stereo = Layouts()[0];
            RunBlock(p.get(), kind, stereo, 256, 5, 0, rng, "after the sweep", f);
        }
    }
    EXPECT_EQ(f.count, 0);
}

// Runs a few stereo blocks of loud input and checks that every output sample is finite.
void LoudBlocksStayFinite(IORVDSP* p, const ProcessKind& kind, const std::string& what, Rng& rng,
                          Findings& f) {
    // Starts with the loudest signal, samples of plus and minus 4, then full scale, then noise. No
    // poisoned flag is passed, so the caller must not have fed this instance NaN or infinity.
    for (size_t signal : {size_t{3}, size_t{1}, size_t{5}}) {
        RunBlock(p, kind, Layouts()[0], 256, signal, 0, rng, what, f);
    }
}

// Sets a row to an extreme: a plain row to its min or max, an enumerated row to its first or
// last entry.
void SetExtreme(IORVDSP* p, const ORVParamDescriptor& r, bool high) {
    // The result is not returned, because a process may refuse an extreme that conflicts with its
    // other settings. The row then keeps its value and the blocks run with that.
    if (r.enumCount != 0) {
        p->SetParameterEnum(r.key, r.enumKeys[high ? r.enumCount - 1 : 0]);
    } else {
        p->SetParameter(r.key, high ? r.max : r.min);
    }
}

TEST(Robustness, ExtremeSettingsAtEveryRateKeepLimitingProcessesFinite) {
    Findings f;
    Rng rng(0xE7E3E5E7u);
    for (const ProcessKind& kind : Kinds()) {
        if (!kind.limits) continue;
        for (uint32_t rate : {32000u, 44100u, 48000u}) {
            const std::string at = kind.name + " at " + std::to_string(rate);
            // Each row alone at either end, put back before the next.
            {
                ProcessPtr p = CreateProcess(kind.name.c_str());
                ASSERT_TRUE(p);
                ASSERT_TRUE(p->Initialize(2, rate));
                for (const ORVParamDescriptor& r : RowsOf(p.get())) {
                    for (bool high : {false, true}) {
                        // The value is saved in whichever form the row answers: plain first, entry
                        // text only if the plain read fails. If neither works, nothing is put
                        // back.
                        int32_t old = 0;
                        const char* oldEntry = nullptr;
                        const bool plain = p->GetParameter(r.key, &old);
                        const bool entry = !plain && p->GetParameterEnum(r.key, &oldEntry);
                        SetExtreme(p.get(), r, high);
                        LoudBlocksStayFinite(p.get(), kind,
                                             at + " " + r.key + (high ? " at max" : " at min"), rng,
                                             f);
                        if (plain) p->SetParameter(r.key, old);
                        if (entry) p->SetParameterEnum(r.key, oldEntry);
                    }
                }
            }
            // Every row at one end at once, then random settings, also across a rate change.
            for (int mode = 0; mode < 2 + 2 * kEffort; ++mode) {
                ProcessPtr p = CreateProcess(kind.name.c_str());
                ASSERT_TRUE(p);
                ASSERT_TRUE(p->Initialize(2, rate));
                for (const ORVParamDescriptor& r : RowsOf(p.get())) {
                    if (mode < 2) {
                        SetExtreme(p.get(), r, mode == 1);
                    } else if (r.enumCount != 0) {
                        p->SetParameterEnum(r.key, r.enumKeys[rng.Below(r.enumCount)]);
                    } else {
                        // About 15 percent of the rows go to the minimum, 15 percent to the
                        // maximum and the rest to an even draw over the whole row.
                        p->SetParameter(r.key, rng.Chance(30) ? (rng.Chance(50) ? r.min : r.max)
                                                              : rng.Between(r.min, r.max));
                    }
                }
                const std::string what = at + (mode == 0   ? " all at min"
                                               : mode == 1 ? " all at max"
                                                           : " random");
                LoudBlocksStayFinite(p.get(), kind, what, rng, f);
                // 48000 changes to 32000 and the other two rates to 48000. The settings are not
                // applied again, so the process has to carry them over to the new rate.
                p->Initialize(2, rate == 48000u ? 32000u : 48000u);
                LoudBlocksStayFinite(p.get(), kind, what + ", rate changed", rng, f);
            }
        }
    }
    EXPECT_EQ(f.count, 0);
}

// NaN and infinity reach every path a setting selects (each surround technology, each mode):
// nothing may crash or write outside its buffers, whatever the state they leave behind.
TEST(Robustness, NonFiniteInputUnderEverySettingStaysInsideItsBuffers) {
    Findings f;
    Rng rng(0x0AA0F1F1u);
    for (const ProcessKind& kind : Kinds()) {
        for (uint32_t rate : {32000u, 44100u, 48000u}) {
            ProcessPtr p = CreateProcess(kind.name.c_str());
            ASSERT_TRUE(p);
            p->Initialize(2, rate);
            const std::string at = kind.name + " at " + std::to_string(rate);
            for (const ORVParamDescriptor& r : RowsOf(p.get())) {
                // A plain row is tried at its two ends, an enumerated row at each entry. Rows are
                // not put back, so later rows run on top of the last setting of the earlier ones.
                const uint32_t settings = r.enumCount != 0 ? r.enumCount : 2;
                for (uint32_t j = 0; j < settings; ++j) {
                    if (r.enumCount != 0)
                        p->SetParameterEnum(r.key, r.enumKeys[j]);
                    else
                        p->SetParameter(r.key, j == 0 ? r.min : r.max);
                    const std::string what = at + " " + r.key + " setting " + std::to_string(j);
                    // The last signal is finite and loud, so ordinary input also passes through
                    // whatever state the three non-finite blocks left.
                    for (size_t signal : {size_t{6}, size_t{7}, size_t{8}, size_t{3}}) {
                        // Set from the start, which turns off the check for finite output; guards,
                        // input-only buffers, list members and the callback are still checked.
                        bool poisoned = true;
                        RunBlock(p.get(), kind, Layouts()[rng.Below(3)], 256, signal, 2, rng, what,
                                 f, &poisoned);
                    }
                }
            }
        }
    }
    EXPECT_EQ(f.count, 0);
}

TEST(Robustness, UnknownAndMalformedKeysAreRefusedWithoutWritingTheResult) {
    Findings f;
    const std::string longKey(10000, 'K');
    for (const ProcessKind& kind : Kinds()) {
        ProcessPtr p = CreateProcess(kind.name.c_str());
        ASSERT_TRUE(p);
        const std::vector<ORVParamDescriptor> rows = RowsOf(p.get());
        ASSERT_FALSE(rows.empty()) << kind.name;
        const std::string first = rows[0].key;
        for (const std::string& key :
             std::vector<std::string>{"", longKey, first.substr(0, first.size() - 1), "-", "\t"}) {
            // These start values must survive a failed read, so a process that refuses a key but
            // still writes a result is caught.
            int32_t v = 12345;
            const char* e = "untouched";
            if (p->GetParameter(key.c_str(), &v) || v != 12345)
                f.Add(kind.name + ": read unknown key '" + key + "'");
            if (p->GetParameterEnum(key.c_str(), &e) || std::strcmp(e, "untouched") != 0) {
                f.Add(kind.name + ": read unknown enumerated key '" + key + "'");
            }
            if (p->SetParameter(key.c_str(), 1))
                f.Add(kind.name + ": set unknown key '" + key + "'");
            if (p->SetParameterEnum(key.c_str(), "x"))
                f.Add(kind.name + ": set unknown enumerated key");
        }
        // Decorated keys: only the KTE+ process accepts a key that contains its own.
        const std::string decorated = "<" + first + ">";
        int32_t v = 0;
        // The answers are not checked because they may differ between processes. The calls are
        // made to see that such keys do no harm.
        p->SetParameter(decorated.c_str(), 1);
        p->GetParameter(decorated.c_str(), &v);
    }
    EXPECT_EQ(f.count, 0);
}

// --- Null pointers, state blobs and foreign objects -----------------------------------------

TEST(Robustness, NullPointersStateBlobsAndForeignObjectsGetCleanAnswers) {
    Findings f;
    // All instances stay alive together and in the order of Kinds(), so index k gives both the
    // object and its name, and each can be offered the others as a source of state.
    std::vector<ProcessPtr> all;
    for (const ProcessKind& kind : Kinds()) {
        all.push_back(CreateProcess(kind.name.c_str()));
        ASSERT_TRUE(all.back());
    }
    for (size_t k = 0; k < all.size(); ++k) {
        IORVDSP* p = all[k].get();
        const std::string name = Kinds()[k].name;
        const std::vector<ORVParamDescriptor> rows = RowsOf(p);
        // A null out pointer may be answered with 0 rows (the hard limiter does), never more.
        const ORVParamDescriptor* out = nullptr;
        if (p->GetParameterDescriptors(nullptr) > p->GetParameterDescriptors(&out))
            f.Add(name + ": row count");
        if (p->GetFixedParameterDescriptors(nullptr) > p->GetFixedParameterDescriptors(&out)) {
            f.Add(name + ": fixed row count");
        }
        if (p->GetName() == nullptr || name != p->GetName()) f.Add(name + ": name");

        if (p->SetParameter(nullptr, 0) || p->SetParameterEnum(nullptr, nullptr) ||
            p->SetParameterEnum(nullptr, "x")) {
            f.Add(name + ": a null key was set");
        }
        int32_t v = 0;
        const char* e = nullptr;
        if (p->GetParameter(nullptr, &v) || p->GetParameterEnum(nullptr, &e))
            f.Add(name + ": a null key was read");
        for (const ORVParamDescriptor& r : rows) {
            if (p->GetParameter(r.key, nullptr)) f.Add(name + " " + r.key + ": read into null");
            if (p->GetParameterEnum(r.key, nullptr))
                f.Add(name + " " + r.key + ": enumerated read into null");
            if (p->SetParameterEnum(r.key, nullptr))
                f.Add(name + " " + r.key + ": took a null entry");
        }

        // State blobs: a null size, short buffers and null blobs.
        uint32_t needed = 0xABCDu;
        // A null blob asks for the size. The start value of needed shows on the next line whether
        // a process that refuses still wrote one.
        const bool hasState = p->GetState(nullptr, &needed);
        if (!hasState && needed != 0xABCDu) f.Add(name + ": wrote a size while refusing");
        if (p->GetState(nullptr, nullptr)) f.Add(name + ": answered a null size");
        uint8_t small[16];
        if (p->GetState(small, nullptr)) f.Add(name + ": answered a null size with a blob");
        // With a state of 4 bytes, sizes 0 to 3 must be refused and leave the whole array at 0xEE,
        // while from size 4 on a success may change the first 4 bytes and bytes 4 to 15 must stay.
        for (uint32_t size = 0; size < 12; ++size) {
            std::memset(small, 0xEE, sizeof small);
            uint32_t s = size;
            const bool ok = p->GetState(small, &s);
            // Success is allowed only for a process that reported a state size, and only when the
            // buffer is at least that long.
            if (ok && (!hasState || size < needed))
                f.Add(name + ": filled a blob of " + std::to_string(size));
            const uint32_t written = ok ? needed : 0;
            for (uint32_t i = written; i < sizeof small; ++i) {
                if (small[i] != 0xEE) {
                    f.Add(name + ": wrote past the state it reported, size " +
                          std::to_string(size));
                    break;
                }
            }
        }
        std::vector<uint8_t> before(hasState ? needed : 0);
        uint32_t s = needed;
        if (hasState && !p->GetState(before.data(), &s)) f.Add(name + ": state unreadable");
        const uint8_t blob[8] = {0, 9, 9, 9, 9, 9, 9, 9};
        // A null blob is tried with no size, a small one and the largest one, and a real blob with
        // size 0. None may be taken, whether or not the process has state.
        if (p->SetState(nullptr, 0) || p->SetState(nullptr, 4) || p->SetState(nullptr, kHuge) ||
            p->SetState(blob, 0)) {
            f.Add(name + ": took a missing state blob");
        }
        if (hasState && needed > 0) {
            if (p->SetState(blob, needed - 1)) f.Add(name + ": took a short state blob");
            std::vector<uint8_t> after(needed);
            s = needed;
            p->GetState(after.data(), &s);
            // Compares with the state read before the refused calls, so a process that stores part
            // of a blob before rejecting it is caught.
            if (after != before) f.Add(name + ": refused state blobs changed the state");
        }

        // Copying state from nothing, from itself and from every other kind.
        if (p->CopyStateFrom(nullptr)) f.Add(name + ": copied state from null");
        // The result is left open for a copy onto itself; the call just has to be survived.
        p->CopyStateFrom(p);
        for (size_t o = 0; o < all.size(); ++o) {
            if (o != k && p->CopyStateFrom(all[o].get())) {
                f.Add(name + ": copied state from " + Kinds()[o].name);
            }
        }
    }
    // Has no result to check; the test passes this point if the call returns.
    HostLib().destroyProcess(nullptr);
    EXPECT_EQ(f.count, 0);
}

// --- Lifetimes and interleaving -------------------------------------------------------------

// Every readable value of a fresh process, to compare new instances with the first one.
std::vector<std::string> Snapshot(IORVDSP* p) {
    // Adds exactly one line per row, readable or not, so two snapshots match by position and a row
    // that stops being readable shows as a difference.
    std::vector<std::string> out;
    for (const ORVParamDescriptor& r : RowsOf(p)) {
        int32_t v = 0;
        const char* e = nullptr;
        if (p->GetParameter(r.key, &v))
            out.push_back(std::string(r.key) + "=" + std::to_string(v));
        else if (p->GetParameterEnum(r.key, &e))
            out.push_back(std::string(r.key) + "=" + e);
        else
            out.push_back(std::string(r.key) + " unreadable");
    }
    return out;
}

TEST(Robustness, ManyLifetimesLeaveNewProcessesAsTheFirstOne) {
    for (const ProcessKind& kind : Kinds()) {
        ProcessPtr first = CreateProcess(kind.name.c_str());
        ASSERT_TRUE(first);
        // Both records hold text and not pointers, so they stay usable after the first instance is
        // destroyed below.
        const std::vector<std::string> rows = RowPrint(first.get());
        const std::vector<std::string> values = Snapshot(first.get());
        first.reset();
        Rng rng(0x11FE7111u);
        for (int i = 0; i < 10 * kEffort; ++i) {
            ProcessPtr p = CreateProcess(kind.name.c_str());
            ASSERT_TRUE(p);
            // Even rounds create and drop an untouched instance; odd rounds set it up oddly, push
            // its rows to the far end and run a block before it goes.
            if (i % 2 == 1) {
                // A used instance: whatever it was told must not reach the next one.
                p->Initialize(rng.Pick(kChannelCounts), rng.Pick(kRates));
                for (const ORVParamDescriptor& r : RowsOf(p.get())) {
                    if (r.enumCount != 0)
                        p->SetParameterEnum(r.key, r.enumKeys[r.enumCount - 1]);
                    else
                        p->SetParameter(r.key, r.max);
                }
                HostBlock in(2, 256, 0.5f), out(2, 256);
                p->Process(in.list(), out.list(), 256, nullptr);
            }
            // Destroyed before the new one is created, so the allocator may hand out the same
            // memory and leftovers from the used instance would show in the comparison.
            p.reset();
            ProcessPtr fresh = CreateProcess(kind.name.c_str());
            ASSERT_TRUE(fresh);
            ASSERT_EQ(RowPrint(fresh.get()), rows) << kind.name;
            // Panora values start at 0 and a Panora table is shared: both hold too.
            ASSERT_EQ(Snapshot(fresh.get()), values) << kind.name;
        }
    }
}

// CTest runs each case in a process of its own, so here every process's first creation (which
// builds its shared tables) happens on eight threads at once, each thread then running a block.
TEST(Robustness, FirstCreationsOnSeveralThreadsAtOnceGiveWorkingProcesses) {
    std::vector<std::string> names;
    // Enumerates directly instead of calling Kinds(), which creates each process once and would
    // build the shared tables before the threads start.
    HostLib().enumProcesses(CollectName, &names);
    ASSERT_GE(names.size(), 5u);
    constexpr int kThreads = 8;
    // One list per thread, created before the threads start. Each thread writes to its own list,
    // so no lock is needed.
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and stays valid until the join below.
        threads.emplace_back([&, t] {
            for (const std::string& n : names) {
                ProcessPtr p = CreateProcess(n.c_str());
                if (!p) {
                    failures[t].push_back(n + ": not created");
                    continue;
                }
                // The voice process opens a loopback stream in Initialize: it has tests of its own.
                if (n == kVoiceProcess) continue;
                HostBlock in(2, 256, 0.25f), out(2, 256);
                // Process is called only after a successful Initialize, and a failure of either
                // gives the same message.
                if (!p->Initialize(2, 48000) || !p->Process(in.list(), out.list(), 256, nullptr))
                    failures[t].push_back(n + ": refused a block");
            }
        });
    }
    // All threads must have ended before the lists are read and before the variables they refer to
    // go out of scope.
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        for (const std::string& f : failures[t]) ADD_FAILURE() << "thread " << t << ": " << f;
    }
}

// A live instance with the rows it published when it was created.
struct Live {
    // Index into Kinds().
    size_t kind;
    ProcessPtr p;
    std::vector<std::string> rows;
    // Belongs to the instance and lasts over all its blocks, so the check for finite output stays
    // off once this instance has seen NaN or infinity.
    bool poisoned;
};

Live Spawn(size_t kind) {
    // If creation fails, p is null and rows stays empty; the caller has to test p before using the
    // result.
    Live l{kind, CreateProcess(Kinds()[kind].name.c_str()), {}, false};
    if (l.p) l.rows = RowPrint(l.p.get());
    return l;
}

TEST(Robustness, RandomInterleavedHostsOverManyLiveProcessesNeverCorruptMemory) {
    Findings f;
    Rng rng(0xF022ED5Eu);
    const size_t kinds = Kinds().size();
    ASSERT_GT(kinds, 0u);
    std::vector<Live> live;
    for (int i = 0; i < 8; ++i) {
        // The first slots take one process of each kind as far as eight slots reach, and any slots
        // left over get random kinds.
        live.push_back(Spawn(i < static_cast<int>(kinds)
                                 ? static_cast<size_t>(i)
                                 : rng.Below(static_cast<uint32_t>(kinds))));
        ASSERT_TRUE(live.back().p);
    }
    const int steps = 1500 * kEffort;
    for (int step = 0; step < steps; ++step) {
        // The vector is not resized after set-up, so this reference stays valid, even when the
        // last branch replaces the element.
        Live& l = live[rng.Below(static_cast<uint32_t>(live.size()))];
        IORVDSP* p = l.p.get();
        const ProcessKind& kind = Kinds()[l.kind];
        const std::vector<ORVParamDescriptor> rows = RowsOf(p);
        const std::string context = "step " + std::to_string(step);
        // Twelve equal chances: one for Initialize, two for plain sets, one for entry sets, five
        // for blocks, and one each for copying state, setting state and replacing the instance.
        // For a process without rows the three parameter numbers fall through to a block.
        const uint32_t op = rng.Below(12);
        if (op == 0) {
            p->Initialize(rng.Pick(kChannelCounts), rng.Pick(kRates));
        } else if (op <= 2 && !rows.empty()) {
            const ORVParamDescriptor& r = rows[rng.Below(static_cast<uint32_t>(rows.size()))];
            const std::vector<int32_t> values = HostileValues(r, rng);
            const int32_t value = rng.Pick(values);
            p->SetParameter(r.key, value);
            int32_t v = 0;
            // An enumerated row may refuse a plain read, so only plain rows must stay readable.
            if (r.enumCount == 0 && !p->GetParameter(r.key, &v))
                f.Add(context + " " + kind.name + " " + r.key + " unreadable");
        } else if (op == 3 && !rows.empty()) {
            const ORVParamDescriptor& r = rows[rng.Below(static_cast<uint32_t>(rows.size()))];
            const ORVParamDescriptor& other = rows[rng.Below(static_cast<uint32_t>(rows.size()))];
            // The entry comes from a row drawn separately, so it usually does not belong to r. A
            // plain row supplies the word none instead.
            const char* entry =
                other.enumCount != 0 ? other.enumKeys[rng.Below(other.enumCount)] : "none";
            p->SetParameterEnum(r.key, rng.Chance(10) ? nullptr : entry);
            const char* e = nullptr;
            p->GetParameterEnum(r.key, &e);
        } else if (op <= 8) {
            // Mostly full blocks, where the processes do their work.
            const uint32_t frames = rng.Chance(60) ? 256 : rng.Pick(kFrameCounts);
            const Layout& layout = rng.Chance(50) ? Layouts()[0] : rng.Pick(Layouts());
            // In 70 percent of the blocks the signal is one of the six finite ones, otherwise any
            // of the nine, so about 10 percent of the blocks carry NaN or infinity.
            const size_t signal =
                rng.Chance(70) ? rng.Below(6) : rng.Below(static_cast<uint32_t>(Signals().size()));
            RunBlock(p, kind, layout, frames, signal, static_cast<int>(rng.Below(3)), rng, context,
                     f, &l.poisoned);
        } else if (op == 9) {
            // May be the same instance as the target, which covers copying onto itself.
            Live& from = live[rng.Below(static_cast<uint32_t>(live.size()))];
            const bool ok = p->CopyStateFrom(from.p.get());
            if (ok && from.kind != l.kind) f.Add(context + ": copied state across kinds");
            // Copied state may contain the source's NaN or infinity, so the mark is taken over. A
            // mark the target already had is kept.
            if (ok) l.poisoned = l.poisoned || from.poisoned;
        } else if (op == 10) {
            uint32_t size = 0;
            // States larger than the local array are left alone.
            if (p->GetState(nullptr, &size) && size <= 64) {
                uint8_t blob[64] = {};
                for (uint32_t i = 0; i < size; ++i) blob[i] = static_cast<uint8_t>(rng.Below(3));
                p->SetState(blob, rng.Chance(20) ? size - 1 : size);
                uint32_t s = size;
                p->GetState(blob, &s);
            }
        } else {
            // The host drops one instance and creates another, perhaps of another kind.
            if (RowPrint(p) != l.rows)
                f.Add(context + ": " + kind.name + " rows changed during its life");
            // The assignment destroys the old process, so p must not be used after this line. The
            // new instance starts with its own rows and an unset mark.
            l = Spawn(rng.Below(static_cast<uint32_t>(kinds)));
            if (!l.p) {
                f.Add(context + ": creation failed");
                // Ends the test, because a null process left in the list would be dereferenced by
                // a later step.
                return;
            }
        }
    }
    // Gives the instances still alive at the end the same check that replaced ones got when they
    // were dropped.
    for (Live& l : live) {
        if (RowPrint(l.p.get()) != l.rows)
            f.Add(Kinds()[l.kind].name + ": rows changed during its life");
    }
    EXPECT_EQ(f.count, 0);
}

}  // namespace
