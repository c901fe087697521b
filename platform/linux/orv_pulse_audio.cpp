// ORVPulseAudio: the default sink's monitor of the sound server as the loopback stream.
#include "orv_pulse_audio.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orv_pulse_api.h"
#include "orv_standin_audio.h"
#include "voice/capture/orv_audio_guids.h"
#include "voice/capture/orv_wave_format.h"

namespace {

constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x88890005u);   // AUDCLNT_E_NOT_STOPPED
constexpr HRESULT kOutOfOrder = static_cast<HRESULT>(0x88890007u);   // AUDCLNT_E_OUT_OF_ORDER
constexpr HRESULT kInvalidSize = static_cast<HRESULT>(0x88890011u);  // AUDCLNT_E_INVALID_SIZE
constexpr REFERENCE_TIME kDefaultPeriod = 100000;                    // 10 ms
constexpr REFERENCE_TIME kMinimumPeriod = 30000;                     // 3 ms
constexpr int kWaitMs = 2000;    // longest wait for one answer of the server
constexpr int kPumpRounds = 16;  // main-loop rounds one capture call runs at most
constexpr uint32_t kMaxChannels = 32;

// The monotonic clock does not jump when the wall time is set, so Wait's deadlines and the packet
// times of Take stay usable across a clock change.
uint64_t NowMicroseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

// The reference counting every object here shares.
template <class Base>
class Counted : public Base {
public:
    // Virtual, because Release deletes through this class and the derived destructor has to run to
    // give back what the object holds.
    virtual ~Counted() = default;
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == orv_guid::kIidUnknown || (iid_ != nullptr && iid == *iid_)) {
            *out = static_cast<Base*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count is a plain integer, not an atomic, so an object and its references belong to one
    // thread at a time.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    explicit Counted(const GUID* iid) : iid_(iid) {}

private:
    // Null for a class that answers to IUnknown alone, as Device does.
    const GUID* iid_;
    // Starts at 1: the creator owns the first reference, and the factory methods pass that one on
    // to the caller without another AddRef.
    ULONG refs_ = 1;
};

// One connection to the server: a main loop and its context, shared by the endpoint and its
// clients.
class Connection {
public:
    // The caller gets the one initial reference. When Connect fails, Release runs the destructor,
    // which copes with a connection that has only a loop or nothing yet.
    static Connection* Open(const orv_pulse::Api* api) {
        Connection* c = new (std::nothrow) Connection(api);
        if (c == nullptr) return nullptr;
        if (!c->Connect()) {
            c->Release();
            return nullptr;
        }
        return c;
    }
    void AddRef() { ++refs_; }
    void Release() {
        if (--refs_ == 0) delete this;
    }

    // Runs what is ready on the main loop without waiting.
    void Pump() {
        for (int i = 0; i < kPumpRounds; ++i) {
            // The iteration returns the number of events it dispatched, so 0 means nothing was
            // ready and a negative value means an error. Neither is reported here; callers look at
            // Alive or the stream state afterwards.
            if (api->mainloop_iterate(loop, 0, nullptr) <= 0) break;
        }
    }

    // Runs the main loop until state() answers (1 done, -1 failed) or kWaitMs pass.
    template <class State>
    bool Wait(State state) {
        const uint64_t deadline = NowMicroseconds() + static_cast<uint64_t>(kWaitMs) * 1000u;
        for (;;) {
            // The state is asked before the clock, so an answer already there returns at once, and
            // one that came with the last dispatch still counts when the deadline has just passed.
            const int s = state();
            if (s != 0) return s > 0;
            const uint64_t now = NowMicroseconds();
            if (now >= deadline) return false;
            // The timeout is in microseconds, and one poll lasts at most 100 ms before state() is
            // asked again. The check above guarantees now < deadline, so the unsigned subtraction
            // cannot wrap.
            const int left = static_cast<int>(std::min<uint64_t>(deadline - now, 100000u));
            if (api->mainloop_prepare(loop, left) < 0 || api->mainloop_poll(loop) < 0 ||
                api->mainloop_dispatch(loop) < 0) {
                return false;
            }
        }
    }

    // This reads the state the client library has stored, which changes only while the main loop
    // runs. Pump first to see a recent disconnect.
    bool Alive() const { return api->context_get_state(context) == orv_pulse::kContextReady; }

    // A record stream on the default sink's monitor, connected and ready, or null.
    pa_stream* Record(const char* name, const pa_sample_spec& spec, const pa_buffer_attr* attr,
                      int flags) {
        pa_stream* s = api->stream_new(context, name, &spec, nullptr);
        if (s == nullptr) return nullptr;
        // Connecting only sends the request. The stream becomes ready, or fails, while Wait runs
        // the main loop, and a stream that does neither within kWaitMs counts as failed and is
        // closed.
        if (api->stream_connect_record(s, orv_pulse::kDefaultMonitor, attr, flags) < 0 ||
            !Wait([&] {
                const int st = api->stream_get_state(s);
                if (st == orv_pulse::kStreamReady) return 1;
                return st == orv_pulse::kStreamFailed || st == orv_pulse::kStreamTerminated ? -1
                                                                                            : 0;
            })) {
            Close(s);
            return nullptr;
        }
        return s;
    }

    void Close(pa_stream* s) {
        // Record also calls this for a stream that never became ready; such a stream is only
        // unreferenced, not disconnected.
        if (api->stream_get_state(s) == orv_pulse::kStreamReady) api->stream_disconnect(s);
        api->stream_unref(s);
    }

    const orv_pulse::Api* api;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;

private:
    explicit Connection(const orv_pulse::Api* a) : api(a) {}
    ~Connection() {
        // The context works through the loop's API table, so it is disconnected and released
        // before the loop is freed.
        if (context != nullptr) {
            api->context_disconnect(context);
            api->context_unref(context);
        }
        if (loop != nullptr) api->mainloop_free(loop);
    }
    // A failure returns at once and leaves what was created in the members, where the destructor
    // finds and frees it.
    bool Connect() {
        loop = api->mainloop_new();
        if (loop == nullptr) return false;
        context = api->context_new(api->mainloop_get_api(loop), "fxcore64");
        if (context == nullptr) return false;
        // Never start a server from inside a host: use the one that runs, or none.
        if (api->context_connect(context, nullptr, orv_pulse::kContextNoAutospawn, nullptr) < 0)
            return false;
        return Wait([this] {
            const int st = api->context_get_state(context);
            if (st == orv_pulse::kContextReady) return 1;
            return st == orv_pulse::kContextFailed || st == orv_pulse::kContextTerminated ? -1 : 0;
        });
    }

    int refs_ = 1;
};

class AudioClient;

// Holds no stream state of its own: each call is forwarded to the AudioClient. Capture clients
// obtained from the same AudioClient therefore share one queue, one read position and one held
// packet.
class CaptureClient final : public Counted<IAudioCaptureClient> {
public:
    explicit CaptureClient(AudioClient* owner);
    ~CaptureClient() override;
    HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device,
                      UINT64* qpc) override;
    HRESULT ReleaseBuffer(UINT32 frames) override;
    HRESULT GetNextPacketSize(UINT32* frames) override;

private:
    AudioClient* owner_;
};

// The loopback stream of the default sink: the monitor recorded into a byte queue from which
// packets of at most one period are handed out.
class AudioClient final : public Counted<IAudioClient> {
public:
    AudioClient(Connection* c, uint32_t rate, uint32_t channels)
        : Counted(&orv_guid::kIidAudioClient), conn_(c), rate_(rate), channels_(channels) {
        conn_->AddRef();
    }
    ~AudioClient() override {
        // The stream goes first, since closing it needs the connection, and the release below may
        // destroy that connection if this was its last user.
        if (stream_ != nullptr) conn_->Close(stream_);
        delete[] queue_;
        conn_->Release();
    }

    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD streamFlags, REFERENCE_TIME duration,
                       REFERENCE_TIME, const WAVEFORMATEX* format, LPCGUID) override {
        if (format == nullptr) return E_POINTER;
        // A non-null stream_ is the mark of an initialized client. It is set only when Record
        // succeeds, so a failed attempt can be repeated.
        if (stream_ != nullptr) return AUDCLNT_E_ALREADY_INITIALIZED;
        // Only the shared loopback stream of the endpoint exists here.
        if (mode != AUDCLNT_SHAREMODE_SHARED || (streamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) == 0)
            return E_INVALIDARG;
        // Nothing is converted here, so the caller has to ask for exactly the rate and channel
        // count that GetMixFormat reports.
        if (!orv_IsFloat32Format(format) || format->nSamplesPerSec != rate_ ||
            format->nChannels != channels_) {
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        }
        if (duration <= 0) duration = kDefaultPeriod;
        duration = std::min<REFERENCE_TIME>(duration, 10000000);  // at most a second
        frameBytes_ = 4u * channels_;
        // Durations count 100 ns units: 100000 at 48000 Hz gives 100000 * 48000 / 10000000 = 480
        // frames. The lower bound of 1 keeps PacketFrames from reporting an empty packet while
        // whole frames are queued.
        periodFrames_ = std::max<uint32_t>(1u, static_cast<uint32_t>(duration * rate_ / 10000000));
        pa_buffer_attr attr;
        attr.fragsize = periodFrames_ * frameBytes_;
        // For 10 ms of stereo at 48000 Hz, fragsize is 480 * 8 = 3840 bytes. Four of those are
        // 15360, less than the quarter second of 12000 * 8 = 96000 bytes, so maxlength becomes
        // 96000. With long periods the four fragments win.
        attr.maxlength = std::max(4u * attr.fragsize, rate_ / 4u * frameBytes_);
        attr.tlength = attr.prebuf = attr.minreq = orv_pulse::kDefault;
        if (!conn_->Alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // Room for everything the server may hold plus one delivery of it.
        const size_t capacity = static_cast<size_t>(attr.maxlength) + 65536u;
        // Kept in a local until the stream exists, so that a failure leaves the members as they
        // were.
        BYTE* queue = new (std::nothrow) BYTE[capacity];
        if (queue == nullptr) return E_OUTOFMEMORY;
        pa_sample_spec spec = {orv_pulse::kSampleFloat32Le, rate_, static_cast<uint8_t>(channels_)};
        // Starting corked means no sound is recorded before Start. The latency flag asks the
        // server to adjust the source's latency to the requested fragment size.
        stream_ = conn_->Record("loopback", spec, &attr,
                                orv_pulse::kStreamStartCorked | orv_pulse::kStreamAdjustLatency);
        if (stream_ == nullptr) {
            delete[] queue;
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        queue_ = queue;
        capacity_ = capacity;
        return S_OK;
    }

    // The block comes from CoTaskMemAlloc and belongs to the caller, who frees it with
    // CoTaskMemFree.
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        if (format == nullptr) return E_POINTER;
        *format = nullptr;
        WAVEFORMATEXTENSIBLE* x =
            static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
        if (x == nullptr) return E_OUTOFMEMORY;
        std::memset(x, 0, sizeof *x);
        x->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        x->Format.nChannels = static_cast<WORD>(channels_);
        x->Format.nSamplesPerSec = rate_;
        x->Format.wBitsPerSample = 32;
        x->Format.nBlockAlign = static_cast<WORD>(4 * channels_);
        x->Format.nAvgBytesPerSec = x->Format.nBlockAlign * rate_;
        // The size of what the extensible form adds after WAVEFORMATEX: 2 bytes of valid bits, 4
        // of channel mask and 16 of sub-format GUID.
        x->Format.cbSize = 22;
        x->Samples.wValidBitsPerSample = 32;
        // Front centre for mono, front left and right for stereo, 5.1 for six channels and 7.1
        // with side speakers for eight. Other counts get 0, which assigns no speaker positions.
        x->dwChannelMask = channels_ == 1   ? 0x4u
                           : channels_ == 2 ? 0x3u
                           : channels_ == 6 ? 0x3Fu
                           : channels_ == 8 ? 0x63Fu
                                            : 0u;
        x->SubFormat = orv_guid::kSubtypeIeeeFloat;
        *format = &x->Format;
        return S_OK;
    }

    HRESULT GetDevicePeriod(REFERENCE_TIME* def, REFERENCE_TIME* min) override {
        if (def == nullptr && min == nullptr) return E_POINTER;
        if (def != nullptr) *def = kDefaultPeriod;
        if (min != nullptr) *min = kMinimumPeriod;
        return S_OK;
    }

    HRESULT Start() override {
        if (stream_ == nullptr) return AUDCLNT_E_NOT_INITIALIZED;
        if (started_) return kNotStopped;
        return Cork(false);
    }

    HRESULT Stop() override {
        if (stream_ == nullptr) return AUDCLNT_E_NOT_INITIALIZED;
        // Stopping a stream that is not running is a success, S_FALSE, whereas Start on a running
        // one is an error. Stop leaves queued bytes and the frame position alone.
        if (!started_) return S_FALSE;
        return Cork(true);
    }

    HRESULT GetService(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (stream_ == nullptr) return AUDCLNT_E_NOT_INITIALIZED;
        if (!(iid == orv_guid::kIidAudioCaptureClient)) return E_NOINTERFACE;
        // The new object takes its own reference on this client, so the stream and queue live on
        // while a capture client exists, even after the caller has released the IAudioClient.
        CaptureClient* c = new (std::nothrow) CaptureClient(this);
        if (c == nullptr) return E_OUTOFMEMORY;
        *out = static_cast<IAudioCaptureClient*>(c);
        return S_OK;
    }

    // --- The capture client's calls ---
    HRESULT NextPacketSize(UINT32* frames) {
        if (frames == nullptr) return E_POINTER;
        *frames = 0;
        const HRESULT hr = Fill();
        if (FAILED(hr)) return hr;
        *frames = PacketFrames();
        return S_OK;
    }

    HRESULT Take(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device, UINT64* qpc) {
        if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        // One packet may be out at a time. The caller reads straight from queue_, without a copy,
        // so the packet has to come back through Give before another is handed out.
        if (held_ != 0) return kOutOfOrder;
        const HRESULT hr = Fill();
        if (FAILED(hr)) return hr;
        const uint32_t n = PacketFrames();
        // A success code, so a caller testing only FAILED has to look at the frame count too; data
        // is null and frames is 0 here.
        if (n == 0) return AUDCLNT_S_BUFFER_EMPTY;
        *data = queue_ + read_;
        *frames = n;
        *flags = discontinuity_ ? AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY : 0;
        // The position counts frames released by the reader so far. Zeros queued for a hole are
        // included, but data dropped in Fill is not.
        if (device != nullptr) *device = delivered_;
        if (qpc != nullptr) {
            // The time of the packet's first frame: now, less what is queued from it on.
            const uint64_t queuedUs =
                static_cast<uint64_t>((write_ - read_) / frameBytes_) * 1000000u / rate_;
            const uint64_t now = NowMicroseconds();
            *qpc = (now - std::min(now, queuedUs)) * 10u;
        }
        held_ = n;
        return S_OK;
    }

    HRESULT Give(UINT32 frames) {
        if (held_ == 0) return frames == 0 ? S_OK : kOutOfOrder;
        // A packet is released whole or not at all. Releasing 0 frames puts it back: read_,
        // delivered_ and the discontinuity mark stay, and the next Take starts at the same frame.
        if (frames != 0 && frames != held_) return kInvalidSize;
        if (frames != 0) {
            read_ += static_cast<size_t>(frames) * frameBytes_;
            delivered_ += frames;
            discontinuity_ = false;
        }
        held_ = 0;
        return S_OK;
    }

private:
    HRESULT Cork(bool cork) {
        if (!conn_->Alive() || conn_->api->stream_get_state(stream_) != orv_pulse::kStreamReady) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        pa_operation* op = conn_->api->stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr);
        if (op == nullptr) return AUDCLNT_E_DEVICE_INVALIDATED;
        // This drops only our reference; the request itself goes on. Its completion is not
        // awaited, so started_ records what was asked for, not what the server has confirmed.
        conn_->api->operation_unref(op);
        conn_->Pump();
        started_ = !cork;
        return S_OK;
    }

    // Rounds down to whole frames, and a partial frame waits in the queue for the rest of its
    // bytes. With a period of 480 and 500 frames queued, the packets are 480 and then 20 frames.
    uint32_t PacketFrames() const {
        return static_cast<uint32_t>(
            std::min<size_t>(periodFrames_, (write_ - read_) / frameBytes_));
    }

    // Moves what the server has delivered into the queue, without waiting.
    HRESULT Fill() {
        if (stream_ == nullptr) return AUDCLNT_E_NOT_INITIALIZED;
        const orv_pulse::Api* api = conn_->api;
        // Peeking sees only what the main loop has already received, so the loop runs first. The
        // state check comes after it to catch a disconnect these rounds brought in.
        conn_->Pump();
        if (!conn_->Alive() || api->stream_get_state(stream_) != orv_pulse::kStreamReady) {
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (held_ != 0) return S_OK;  // the held packet's bytes stay where they are
        // An empty queue starts again at the front, which spares most of the moving below.
        if (read_ == write_) read_ = write_ = 0;
        for (int i = 0; i < kPumpRounds * 4; ++i) {
            const void* data = nullptr;
            size_t n = 0;
            // Three outcomes: n == 0 means nothing is waiting, a null pointer with n > 0 is a hole
            // of n bytes, and otherwise data points at n recorded bytes.
            if (api->stream_peek(stream_, &data, &n) < 0) return AUDCLNT_E_DEVICE_INVALIDATED;
            if (n == 0) break;
            // Moves the unread bytes to the front only when the tail is too short. With capacity
            // 161536, read_ 150000, write_ 160000 and n 3840, the tail has 1536 bytes; after the
            // move write_ is 10000 and the fragment fits.
            if (capacity_ - write_ < n && read_ != 0) {
                std::memmove(queue_, queue_ + read_, write_ - read_);
                write_ -= read_;
                read_ = 0;
            }
            if (capacity_ - write_ < n) {
                // Leaves the loop without dropping, so the fragment stays in the stream's buffer
                // and the next Fill peeks it again.
                if (write_ != read_) break;  // the reader takes what is queued first
                discontinuity_ = true;       // larger than the whole queue: lost
            } else if (data == nullptr) {
                std::memset(queue_ + write_, 0, n);  // a hole in the recording
                write_ += n;
                discontinuity_ = true;
            } else {
                std::memcpy(queue_ + write_, data, n);
                write_ += n;
            }
            // Has to follow the copy, because the peeked memory is valid only until the drop. It
            // also advances past holes and oversized fragments, which would otherwise be peeked
            // forever.
            api->stream_drop(stream_);
        }
        return S_OK;
    }

    Connection* conn_;
    uint32_t rate_, channels_;
    pa_stream* stream_ = nullptr;
    bool started_ = false;
    uint32_t frameBytes_ = 4, periodFrames_ = 1;
    BYTE* queue_ = nullptr;
    // Byte offsets into queue_, with read_ <= write_ <= capacity_; the unread bytes lie between
    // read_ and write_.
    size_t capacity_ = 0, read_ = 0, write_ = 0;
    // Frames of the packet handed out by Take and not yet given back, 0 when there is none. While
    // it is set, Fill does not touch the queue.
    uint32_t held_ = 0;
    bool discontinuity_ = false;
    uint64_t delivered_ = 0;
};

CaptureClient::CaptureClient(AudioClient* owner)
    : Counted(&orv_guid::kIidAudioCaptureClient), owner_(owner) {
    owner_->AddRef();
}
CaptureClient::~CaptureClient() {
    owner_->Release();
}
HRESULT CaptureClient::GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device,
                                 UINT64* qpc) {
    return owner_->Take(data, frames, flags, device, qpc);
}
HRESULT CaptureClient::ReleaseBuffer(UINT32 frames) {
    return owner_->Give(frames);
}
HRESULT CaptureClient::GetNextPacketSize(UINT32* frames) {
    return owner_->NextPacketSize(frames);
}

// The default sink, with the rate and channel count its monitor records at.
class Device final : public Counted<IMMDevice> {
public:
    Device(Connection* c, uint32_t rate, uint32_t channels)
        : Counted(nullptr), conn_(c), rate_(rate), channels_(channels) {
        conn_->AddRef();
    }
    ~Device() override { conn_->Release(); }
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!(iid == orv_guid::kIidAudioClient)) return E_NOINTERFACE;
        // Each activation makes a separate, uninitialised client with its own stream, all of them
        // sharing this device's connection.
        AudioClient* c = new (std::nothrow) AudioClient(conn_, rate_, channels_);
        if (c == nullptr) return E_OUTOFMEMORY;
        *out = static_cast<IAudioClient*>(c);
        return S_OK;
    }

private:
    Connection* conn_;
    uint32_t rate_, channels_;
};

class Enumerator final : public Counted<IMMDeviceEnumerator> {
public:
    explicit Enumerator(ORVPulseAudio* b)
        : Counted(&orv_guid::kIidMMDeviceEnumerator), backend_(b) {}
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (flow != eRender) return E_NOTFOUND;
        return backend_->DefaultEndpoint(out);
    }

private:
    // Not reference counted: the back end has to outlive its enumerators.
    ORVPulseAudio* backend_;
};

}  // namespace

HRESULT ORVPulseAudio::DefaultEndpoint(IMMDevice** out) {
    // Cleared before the first step that can fail, and set as soon as a connection is ready, even
    // if no usable sink is found after that.
    serverAnswered_ = false;
    const orv_pulse::Api* api = orv_pulse::LoadApi();
    if (api == nullptr) return E_NOTFOUND;
    Connection* conn = Connection::Open(api);
    if (conn == nullptr) return E_NOTFOUND;
    serverAnswered_ = true;
    // The monitor's own rate and channel count: a stream that takes them from the source and
    // is never started.
    const pa_sample_spec want = {orv_pulse::kSampleFloat32Le, 48000, 2};
    // The two fix flags make the server replace the 48000 Hz and 2 channels of the request with
    // the source's own values; the sample format stays 32-bit float.
    pa_stream* probe = conn->Record(
        "probe", want, nullptr,
        orv_pulse::kStreamStartCorked | orv_pulse::kStreamFixRate | orv_pulse::kStreamFixChannels);
    HRESULT hr = E_NOTFOUND;
    if (probe != nullptr) {
        const pa_sample_spec* got = api->stream_get_sample_spec(probe);
        // The rate is a divisor in later calculations, so 0 is refused here, before a Device can
        // carry it on.
        if (got != nullptr && got->rate != 0 && got->channels != 0 &&
            got->channels <= kMaxChannels) {
            Device* d = new (std::nothrow) Device(conn, got->rate, got->channels);
            if (d != nullptr) {
                *out = d;
                hr = S_OK;
            } else {
                hr = E_OUTOFMEMORY;
            }
        }
        // The sample spec belongs to the probe stream, so this comes after Device has copied the
        // rate and channel count.
        conn->Close(probe);
    }
    // Gives back the reference from Open. A Device made above keeps the connection alive with its
    // own; without one, the connection closes here.
    conn->Release();
    return hr;
}

HRESULT ORVPulseAudio::CreateInstance(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid == orv_guid::kClsidMMDeviceEnumerator) {
        if (!(iid == orv_guid::kIidMMDeviceEnumerator)) return E_NOINTERFACE;
        Enumerator* e = new (std::nothrow) Enumerator(this);
        if (e == nullptr) return E_OUTOFMEMORY;
        *out = static_cast<IMMDeviceEnumerator*>(e);
        return S_OK;
    }
    if (clsid == orv_guid::kClsidResamplerMediaObject)
        return ORVCreateResamplerObject(iid, out, nullptr);
    return REGDB_E_CLASSNOTREG;
}

void ORVPulseAudio::Sleep(DWORD milliseconds) {
    if (!serverAnswered_) return;
    timespec t;
    t.tv_sec = static_cast<time_t>(milliseconds / 1000u);
    // For 1500 ms this is 1 s and 500000000 ns; the remainder keeps tv_nsec below the full second
    // that nanosleep would reject.
    t.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
    // When a signal interrupts the sleep, nanosleep writes the remaining time into t, so the loop
    // sleeps only the rest.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

ORVAudioBackend& ORVDefaultAudioBackend() {
    static ORVStandInAudio none;  // no playback device
    static ORVPulseAudio server;
    // Read on each call, so the choice follows the current environment. The match is exact: an
    // empty value or "OFF" still selects the sound server.
    const char* v = std::getenv("FXCORE64_SOUND_SERVER");
    if (v != nullptr && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0)) return none;
    return server;
}
