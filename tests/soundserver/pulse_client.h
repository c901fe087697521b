// The tests' own client of the sound server: a player on the default sink and a recorder on
// its monitor, both stereo 32-bit float at 16000 Hz, on one main loop the test runs on its own
// thread. What the recorder holds is what "the speaker played".
#ifndef FXCORE_TESTS_SOUNDSERVER_PULSE_CLIENT_H
#define FXCORE_TESTS_SOUNDSERVER_PULSE_CLIENT_H

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orv_pulse_api.h"

class PulseClient {
public:
    PulseClient() : api_(orv_pulse::LoadApi()) {
        if (api_ == nullptr) return;
        loop_ = api_->mainloop_new();
        context_ = api_->context_new(api_->mainloop_get_api(loop_), "fxcore64 test");
        if (api_->context_connect(context_, nullptr, orv_pulse::kContextNoAutospawn, nullptr) < 0)
            return;
        if (!Wait(5.0,
                  [&] { return api_->context_get_state(context_) == orv_pulse::kContextReady; }))
            return;
        const pa_sample_spec spec = {orv_pulse::kSampleFloat32Le, 16000, 2};
        pa_buffer_attr rec = {orv_pulse::kDefault, orv_pulse::kDefault, orv_pulse::kDefault,
                              orv_pulse::kDefault, 160 * 8};
        recorder_ = api_->stream_new(context_, "monitor", &spec, nullptr);
        api_->stream_connect_record(recorder_, orv_pulse::kDefaultMonitor, &rec,
                                    orv_pulse::kStreamAdjustLatency);
        pa_buffer_attr play = {orv_pulse::kDefault, 1600 * 8, orv_pulse::kDefault,
                               orv_pulse::kDefault, orv_pulse::kDefault};
        player_ = api_->stream_new(context_, "far end", &spec, nullptr);
        api_->stream_connect_playback(player_, nullptr, &play, orv_pulse::kStreamAdjustLatency,
                                      nullptr, nullptr);
        ready_ = Wait(5.0, [&] {
            return api_->stream_get_state(recorder_) == orv_pulse::kStreamReady &&
                   api_->stream_get_state(player_) == orv_pulse::kStreamReady;
        });
    }
    ~PulseClient() {
        if (api_ == nullptr) return;
        for (pa_stream* s : {recorder_, player_}) {
            if (s == nullptr) continue;
            api_->stream_disconnect(s);
            api_->stream_unref(s);
        }
        if (context_ != nullptr) {
            api_->context_disconnect(context_);
            api_->context_unref(context_);
        }
        if (loop_ != nullptr) api_->mainloop_free(loop_);
    }
    bool ready() const { return ready_; }

    // Plays mono samples on both channels: as much of them as the player takes now.
    void Feed(const std::vector<float>& far) {
        size_t room = api_->stream_writable_size(player_) / 8;
        std::vector<float> frames;
        while (room > 0 && played_ < far.size()) {
            const size_t n = std::min(room, far.size() - played_);
            frames.resize(2 * n);
            for (size_t i = 0; i < n; ++i) frames[2 * i] = frames[2 * i + 1] = far[played_ + i];
            api_->stream_write(player_, frames.data(), 8 * n, nullptr, 0, 0);
            played_ += n;
            room -= n;
        }
    }

    // Runs the loop until the recorder holds at least `frames` frames in all (`seconds` at most).
    bool RecordUntil(size_t frames, const std::vector<float>& far, double seconds = 2.0) {
        return Wait(seconds, [&] {
            Feed(far);
            Take();
            return recorded_.size() >= frames;
        });
    }
    // Runs what is ready, without waiting.
    void Poll(const std::vector<float>& far) {
        while (api_->mainloop_iterate(loop_, 0, nullptr) > 0) {}
        Feed(far);
        Take();
    }
    // What the monitor delivered so far: the mean of its two channels.
    const std::vector<float>& recorded() const { return recorded_; }

private:
    static double Now() {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    // Runs the loop until done() or the given time has passed: a bound, not a measurement.
    template <class Done>
    bool Wait(double seconds, Done done) {
        const double end = Now() + seconds;
        while (!done()) {
            if (Now() > end) return false;
            api_->mainloop_prepare(loop_, 1000);
            api_->mainloop_poll(loop_);
            api_->mainloop_dispatch(loop_);
        }
        return true;
    }
    void Take() {
        for (;;) {
            const void* data = nullptr;
            size_t n = 0;
            if (api_->stream_peek(recorder_, &data, &n) < 0 || n == 0) return;
            const float* x = static_cast<const float*>(data);
            for (size_t i = 0; i + 1 < n / 4; i += 2)
                recorded_.push_back(x != nullptr ? 0.5f * (x[i] + x[i + 1]) : 0.0f);
            api_->stream_drop(recorder_);
        }
    }

    const orv_pulse::Api* api_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* recorder_ = nullptr;
    pa_stream* player_ = nullptr;
    bool ready_ = false;
    size_t played_ = 0;
    std::vector<float> recorded_;
};

#endif
