// "ORV AEC/NR" on a running sound server, as a host sees it: the far end plays into the
// server's default sink (a null sink that run_soundserver_tests.sh starts), the process
// captures the sink's monitor as its echo reference, and the microphones hear that same far end
// through a synthetic room. The test plays the far end itself and records the monitor too: what
// it records is what "the speaker played", and the microphones hear it in step with the
// capture. The process is called at the pace the audio arrives; nothing here times anything.
//
// The microphones hear the monitor's stream as the process's queues will have taken it: every
// block after the first takes the next 128 captured samples, and the test calls Process only
// once the monitor has delivered a margin beyond that, so the process's reference queue never
// runs short; the rules of the queues (the first block drops what came before it, a block
// without enough captured far end is silent, a backlog beyond 2048 frames is trimmed) are
// followed all the same, so a stall of the machine does not put the two out of step.
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_fixture.h"
#include "orv_echoroom.h"
#include "soundserver/pulse_client.h"

namespace {

constexpr const char* kName = "ORV AEC/NR";
constexpr const char* kKey = "AECNR-Process Enable";
constexpr uint32_t kRate = 16000, kBlock = 128, kLatency = 384;
constexpr uint32_t kBacklog = 2048;  // frames the process keeps beyond one block
constexpr uint32_t kMargin = 480;    // frames the monitor must be ahead of the process

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The reference the process builds from the captured far end, block by block, as its queues
// take it (see the top of the file), here from the test's own recording of the monitor.
class ReferenceTrack {
public:
    // The next block's reference; `delivered` is what the monitor has delivered up to now.
    void Next(const std::vector<float>& monitor, float* block) {
        const size_t delivered = monitor.size();
        if (first_) {
            next_ = delivered;
            first_ = false;
        }
        if (delivered - next_ > kBlock + kBacklog) next_ = delivered - (kBlock + kBacklog);
        if (delivered - next_ >= kBlock) {
            std::copy(monitor.begin() + static_cast<std::ptrdiff_t>(next_),
                      monitor.begin() + static_cast<std::ptrdiff_t>(next_ + kBlock), block);
            next_ += kBlock;
        } else {
            std::fill(block, block + kBlock, 0.0f);
            ++silentBlocks;
        }
    }
    size_t next() const { return next_; }
    int silentBlocks = 0;

private:
    bool first_ = true;
    size_t next_ = 0;
};

// Direct convolution of a growing signal with a fixed response, one block at a time.
class RoomPath {
public:
    explicit RoomPath(std::vector<double> h) : h_(std::move(h)), x_(h_.size() - 1, 0.0f) {}
    void Run(const float* x, float* y) {
        x_.insert(x_.end(), x, x + kBlock);
        const size_t taps = h_.size();
        for (uint32_t i = 0; i < kBlock; ++i) {
            const float* newest = x_.data() + taps - 1 + i;
            double acc = 0;
            for (size_t j = 0; j < taps; ++j)
                acc += h_[j] * newest[-static_cast<std::ptrdiff_t>(j)];
            y[i] = static_cast<float>(acc);
        }
        x_.erase(x_.begin(), x_.begin() + kBlock);
    }

private:
    std::vector<double> h_;
    std::vector<float> x_;  // the last taps - 1 samples before the block, then the block
};

struct EchoRun {
    std::vector<float> mic;  // mean of the two microphones
    std::vector<float> out;  // output channel 0
    int silentBlocks = 0;
};

// Plays `seconds` of a white far end into the sink while the process cancels its echo.
EchoRun RunEcho(double seconds) {
    EchoRun r;
    PulseClient client;
    EXPECT_TRUE(client.ready()) << "no sound server with a default sink to play into";
    if (!client.ready()) return r;
    const size_t n = static_cast<size_t>(seconds * kRate);
    const std::vector<float> far = echoroom_Source(echoroom_Kind::kWhite, n + kRate, 0.1, 7);
    // Two rooms: a 20 ms bulk delay and 600 taps of decaying reflections each.
    RoomPath room1(echoroom_Impulse(320, 600, 0.5, 8)), room2(echoroom_Impulse(320, 600, 0.4, 9));
    echoroom_Random noise(10);

    // An idle null sink renders in long blocks until the recorder's latency request reaches it:
    // the first delivery of the monitor may take a couple of seconds.
    if (!client.RecordUntil(1, far, 10.0)) {
        ADD_FAILURE() << "the monitor delivered nothing";
        return r;
    }
    ProcessPtr p = CreateProcess(kName);
    EXPECT_TRUE(p);
    if (!p) return r;
    EXPECT_TRUE(p->SetParameter(kKey, 1));
    EXPECT_TRUE(p->Initialize(2, kRate));

    ReferenceTrack track;
    HostBlock in(2, kBlock), out(2, kBlock);
    float reference[kBlock], echo1[kBlock], echo2[kBlock];
    const size_t blocks = n / kBlock;
    for (size_t b = 0; b < blocks; ++b) {
        if (b == 0) {
            client.Poll(far);
        } else if (!client.RecordUntil(track.next() + kBlock + kMargin, far)) {
            ADD_FAILURE() << "the monitor stopped delivering at block " << b;
            break;
        }
        track.Next(client.recorded(), reference);
        room1.Run(reference, echo1);
        room2.Run(reference, echo2);
        for (uint32_t i = 0; i < kBlock; ++i) {
            in[0][i] = echo1[i] + static_cast<float>(0.001 * noise.Gauss());
            in[1][i] = echo2[i] + static_cast<float>(0.001 * noise.Gauss());
            r.mic.push_back(0.5f * (in[0][i] + in[1][i]));
        }
        EXPECT_TRUE(p->Process(in.list(), out.list(), kBlock, nullptr));
        r.out.insert(r.out.end(), out[0].begin(), out[0].end());
    }
    r.silentBlocks = track.silentBlocks;
    return r;
}

// Echo return loss enhancement over [from, to) seconds of the microphones, the output taken
// kLatency samples later.
double Erle(const EchoRun& r, double from, double to) {
    const size_t a = static_cast<size_t>(from * kRate), e = static_cast<size_t>(to * kRate);
    double mic = 0, out = 0;
    for (size_t i = a; i < e && i + kLatency < r.out.size(); ++i) {
        mic += static_cast<double>(r.mic[i]) * r.mic[i];
        out += static_cast<double>(r.out[i + kLatency]) * r.out[i + kLatency];
    }
    return 10 * std::log10(mic / std::max(out, 1e-30));
}

TEST(SoundServer, TheEchoOfWhatTheDefaultSinkPlaysIsCancelledFromItsMonitor) {
    ASSERT_NE(orv_pulse::LoadApi(), nullptr)
        << "the sound server's client library is not installed";
    const int threads = ThreadCount();
    const EchoRun r = RunEcho(5.0);
    ASSERT_GE(r.out.size(), 4 * kRate);
    const double early = Erle(r, 0.5, 1.5), late = Erle(r, 2.5, 4.5);
    std::printf("ERLE %.1f dB (0.5-1.5 s), %.1f dB (2.5-4.5 s); %d silent reference blocks\n",
                early, late, r.silentBlocks);
    EXPECT_GT(late, 12.0);
    EXPECT_GT(early, 6.0);
    EXPECT_EQ(r.silentBlocks, 1);  // only the first block: the process never ran short of far end
    // The library ran no thread of its own (nor did the test's client of the server).
    EXPECT_EQ(ThreadCount(), threads);
}

// A sink at 48000 Hz: the process captures the monitor at the sink's rate and resamples it to
// 16000 Hz itself (the test's own recorder gets the server's conversion), and still cancels.
TEST(SoundServer, TheMonitorOfA48000HzSinkIsResampledToTheProcessRate) {
    ASSERT_EQ(std::system("pactl set-default-sink fxcore_far48"), 0);
    const EchoRun r = RunEcho(4.0);
    EXPECT_EQ(std::system("pactl set-default-sink fxcore_far"), 0);
    ASSERT_GE(r.out.size(), 3 * kRate);
    const double late = Erle(r, 2.0, 3.8);
    std::printf("ERLE at 48000 Hz %.1f dB (2.0-3.8 s); %d silent reference blocks\n", late,
                r.silentBlocks);
    EXPECT_GT(late, 10.0);
}

// With the sound server switched off for the library, the same run captures nothing: the
// echo stays (the reference is the capture, not anything else the test does).
TEST(SoundServer, SwitchedOffTheProcessCapturesNothingAndTheEchoStays) {
    setenv("FXCORE64_SOUND_SERVER", "off", 1);
    const EchoRun r = RunEcho(2.5);
    unsetenv("FXCORE64_SOUND_SERVER");
    ASSERT_GE(r.out.size(), 2 * kRate);
    const double erle = Erle(r, 1.0, 2.4);
    std::printf("ERLE switched off %.1f dB\n", erle);
    EXPECT_LT(erle, 3.0);
}

// No server to be reached: the process initialises and runs with a silent far end, its output
// the microphone mean delayed by 384 samples.
TEST(SoundServer, WithoutAServerTheProcessRunsWithASilentFarEnd) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string server = saved != nullptr ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/fxcore64/native", 1);
    ProcessPtr p = CreateProcess(kName);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Initialize(2, kRate));
    echoroom_Random noise(3);
    std::vector<float> mic, y;
    HostBlock in(2, kBlock), out(2, kBlock);
    for (int b = 0; b < 40; ++b) {
        for (uint32_t i = 0; i < kBlock; ++i) {
            in[0][i] = static_cast<float>(0.1 * noise.Gauss());
            in[1][i] = static_cast<float>(0.1 * noise.Gauss());
            mic.push_back(0.5f * (in[0][i] + in[1][i]));
        }
        ASSERT_TRUE(p->Process(in.list(), out.list(), kBlock, nullptr));
        y.insert(y.end(), out[0].begin(), out[0].end());
    }
    if (saved != nullptr) {
        setenv("PULSE_SERVER", server.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
    double err = 0, ref = 0;
    for (size_t i = 1000; i < y.size(); ++i) {
        err += (y[i] - mic[i - kLatency]) * (y[i] - mic[i - kLatency]);
        ref += mic[i - kLatency] * mic[i - kLatency];
    }
    EXPECT_LT(10 * std::log10(err / ref), -20.0);
}

}  // namespace
