// fxhost: the reference host. Loads the fxcore64 shared library at run time, as an audio
// host does, and drives its processes from the command line: lists them, shows their
// parameter descriptors and runs a WAV file or the built-in test signal through one.
//
// Exit status: 0 success, 1 a failure while running (library, process, file), 2 a bad
// command line. Every failure prints one line on stderr beginning "fxhost: ".
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "orv_hostlib.h"
#include "orv_testsignal.h"
#include "orv_wav.h"

namespace {

constexpr uint32_t kDefaultRate = 48000;
constexpr uint32_t kDefaultChannels = 2;
constexpr uint32_t kMaxSignalChannels = 64;
// Block size for processes that take any frame count (they report 0 input frames).
constexpr uint32_t kAnyBlockFrames = 256;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: fxhost [--lib PATH] COMMAND ...\n"
    "  fxhost list                         the library's processes, versions and frame counts\n"
    "  fxhost params NAME                  the parameter descriptors of process NAME\n"
    "  fxhost run NAME [--rate R] [--channels C] [--set KEY=INT]... [--set-enum KEY=ENTRY]...\n"
    "                  [IN.wav] OUT.wav     process IN.wav, or without it the built-in test\n"
    "                                      signal (4 s, default 48000 Hz stereo), into OUT.wav\n"
    "  --lib PATH loads that library file instead of the one beside this program.\n";

// A failure with its message and exit status, thrown to main.
struct HostError {
    int status;
    std::string message;
};

[[noreturn]] void Fail(int status, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw HostError{status, text};
}

// Keys and entries are shown quoted with control characters escaped, so trailing tabs and
// spaces that belong to a key stay visible.
std::string Quote(const char* s) {
    if (s == nullptr) return "(null)";
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        if (*p == '\t') {
            out += "\\t";
        } else if (*p == '\n') {
            out += "\\n";
        } else if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20 || *p == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

std::string VersionText(uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFFu, (v >> 8) & 0xFFu, v & 0xFFu);
    return text;
}

const char* TypeName(uint32_t type) {
    switch (type) {
        case ORV_PARAM_INT: return "int";
        case ORV_PARAM_ENUM: return "enum";
        case ORV_PARAM_PERCENT: return "percent";
        case ORV_PARAM_DB: return "dB";
        case ORV_PARAM_SCALED: return "scaled";
        default: return "unknown";
    }
}

bool ParseInt(const char* text, int64_t lo, int64_t hi, int64_t* out) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// ---- the library and its processes -----------------------------------------------------

class Library {
public:
    explicit Library(const char* path) {
        if (!orv_hostlib_open(&lib_, path)) {
            const std::string why = lib_.error;
            orv_hostlib_close(&lib_);
            Fail(kExitFailure, "%s", why.c_str());
        }
        lib_.enumProcesses(
            [](const char* name, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(name != nullptr ? name : "");
            },
            &names_);
    }
    ~Library() { orv_hostlib_close(&lib_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::vector<std::string>& names() const { return names_; }
    IORVDSP* TryCreate(const std::string& name) const {
        IORVDSP* p = nullptr;
        if (!lib_.createProcess(name.c_str(), &p)) return nullptr;
        return p;
    }
    void Destroy(IORVDSP* p) const { lib_.destroyProcess(p); }

private:
    OrvHostLib lib_;
    std::vector<std::string> names_;
};

struct ProcessDeleter {
    const Library* lib;
    void operator()(IORVDSP* p) const { lib->Destroy(p); }
};
using Process = std::unique_ptr<IORVDSP, ProcessDeleter>;

Process Create(const Library& lib, const std::string& name) {
    Process p(lib.TryCreate(name), ProcessDeleter{&lib});
    if (p) return p;
    for (const std::string& n : lib.names()) {
        if (n == name) Fail(kExitFailure, "cannot create process \"%s\": the library lists it but does not create it", name.c_str());
    }
    std::string known;
    for (const std::string& n : lib.names()) known += (known.empty() ? "" : ", ") + Quote(n.c_str());
    Fail(kExitFailure, "unknown process \"%s\" (the library offers %s)", name.c_str(), known.c_str());
}

struct DescriptorRow {
    const char* list;
    const ORVParamDescriptor* d;
};

// Both descriptor lists, as a host asks for them: each process answers one of them.
std::vector<DescriptorRow> Descriptors(IORVDSP* p) {
    std::vector<DescriptorRow> rows;
    const ORVParamDescriptor* table = nullptr;
    uint32_t n = p->GetParameterDescriptors(&table);
    for (uint32_t i = 0; table != nullptr && i < n; ++i) rows.push_back({"utility", &table[i]});
    table = nullptr;
    n = p->GetFixedParameterDescriptors(&table);
    for (uint32_t i = 0; table != nullptr && i < n; ++i) rows.push_back({"fixed", &table[i]});
    return rows;
}

const ORVParamDescriptor* FindDescriptor(const std::vector<DescriptorRow>& rows, const std::string& key) {
    for (const DescriptorRow& r : rows) {
        if (r.d->key != nullptr && key == r.d->key) return r.d;
    }
    return nullptr;
}

const char* EnumEntry(const ORVParamDescriptor* d, uint32_t i) {
    return d->enumKeys != nullptr && i < d->enumCount ? d->enumKeys[i] : nullptr;
}

std::string EntryList(const ORVParamDescriptor* d) {
    std::string s;
    for (uint32_t i = 0; i < d->enumCount && d->enumKeys != nullptr; ++i) {
        s += (i ? ", " : "") + Quote(d->enumKeys[i]);
    }
    return s;
}

// ---- commands --------------------------------------------------------------------------

int CommandList(const Library& lib) {
    std::printf("%-20s %-12s %-12s %8s %8s\n", "process", "version", "library", "in", "out");
    for (const std::string& name : lib.names()) {
        Process p(lib.TryCreate(name), ProcessDeleter{&lib});
        if (!p) {
            std::printf("%-20s (cannot be created)\n", name.c_str());
            continue;
        }
        std::printf("%-20s %-12s %-12s %8u %8u\n", name.c_str(), VersionText(p->GetVersion()).c_str(),
                    VersionText(p->GetLibraryVersion()).c_str(), p->GetInputFrames(), p->GetOutputFrames());
    }
    return 0;
}

int CommandParams(const Library& lib, const std::string& name) {
    Process p = Create(lib, name);
    const std::vector<DescriptorRow> rows = Descriptors(p.get());
    if (rows.empty()) {
        std::printf("%s has no parameters\n", name.c_str());
        return 0;
    }
    size_t keyWidth = 3;
    for (const DescriptorRow& r : rows) keyWidth = std::max(keyWidth, Quote(r.d->key).size());
    std::printf("%-7s  %-*s  %-7s  %11s  %11s  %-11s  %-9s  %s\n", "list", static_cast<int>(keyWidth), "key",
                "type", "min", "max", "default", "scale", "entries");
    for (const DescriptorRow& r : rows) {
        const ORVParamDescriptor* d = r.d;
        std::string def = std::to_string(d->defaultValue);
        if (d->type == ORV_PARAM_ENUM) {
            const char* entry = d->defaultValue >= 0 ? EnumEntry(d, static_cast<uint32_t>(d->defaultValue)) : nullptr;
            def = entry != nullptr ? Quote(entry) : "#" + def + " (no such entry)";
        }
        std::printf("%-7s  %-*s  %-7s  %11d  %11d  %-11s  %-9g  %s\n", r.list, static_cast<int>(keyWidth),
                    Quote(d->key).c_str(), TypeName(d->type), d->min, d->max, def.c_str(),
                    static_cast<double>(d->scale), d->enumCount > 0 ? EntryList(d).c_str() : "-");
    }
    return 0;
}

struct Setting {
    bool isEnum;
    std::string key;
    int32_t value;
    std::string entry;
};

void Apply(IORVDSP* p, const std::string& name, const std::vector<DescriptorRow>& rows, const Setting& s) {
    const ORVParamDescriptor* d = FindDescriptor(rows, s.key);
    const std::string key = Quote(s.key.c_str());
    if (!s.isEnum) {
        if (d != nullptr && d->type == ORV_PARAM_ENUM) {
            Fail(kExitFailure, "parameter %s is an enumeration: use --set-enum KEY=ENTRY (entries %s)", key.c_str(),
                 EntryList(d).c_str());
        }
        if (!p->SetParameter(s.key.c_str(), s.value)) {
            if (d == nullptr) Fail(kExitFailure, "unknown parameter key %s for process \"%s\"", key.c_str(), name.c_str());
            Fail(kExitFailure, "process \"%s\" refused %s = %d (range %d to %d)", name.c_str(), key.c_str(), s.value,
                 d->min, d->max);
        }
        int32_t back = 0;
        if (p->GetParameter(s.key.c_str(), &back)) {
            std::printf("set %s = %d (reads back %d)\n", key.c_str(), s.value, back);
        } else {
            std::printf("set %s = %d\n", key.c_str(), s.value);
        }
        return;
    }
    const std::string entry = Quote(s.entry.c_str());
    if (d != nullptr && d->type != ORV_PARAM_ENUM) {
        Fail(kExitFailure, "parameter %s is not an enumeration: use --set KEY=INT", key.c_str());
    }
    if (d != nullptr) {
        bool known = false;
        for (uint32_t i = 0; i < d->enumCount; ++i) {
            const char* e = EnumEntry(d, i);
            if (e != nullptr && s.entry == e) known = true;
        }
        if (!known) Fail(kExitFailure, "unknown entry %s for %s (entries %s)", entry.c_str(), key.c_str(), EntryList(d).c_str());
    }
    if (!p->SetParameterEnum(s.key.c_str(), s.entry.c_str())) {
        if (d == nullptr) Fail(kExitFailure, "unknown parameter key %s for process \"%s\"", key.c_str(), name.c_str());
        Fail(kExitFailure, "process \"%s\" refused %s = %s", name.c_str(), key.c_str(), entry.c_str());
    }
    std::printf("set %s = %s\n", key.c_str(), entry.c_str());
}

std::string Db(double linear) {
    if (!(linear > 0.0)) return linear == 0.0 ? "-inf" : "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(linear));
    return text;
}

void PrintLevels(const WavAudio& in, const WavAudio& out) {
    std::printf("%-8s %12s %12s %12s %12s\n", "channel", "in peak", "in rms", "out peak", "out rms");
    for (uint32_t c = 0; c < in.channelCount(); ++c) {
        double level[4] = {0.0, 0.0, 0.0, 0.0};  // peak and sum of squares, input then output
        const std::vector<float>* sides[2] = {&in.channels[c], &out.channels[c]};
        for (int s = 0; s < 2; ++s) {
            for (float v : *sides[s]) {
                const double a = std::fabs(static_cast<double>(v));
                // NaN is reported, not hidden: it makes the peak NaN.
                if (a > level[2 * s] || std::isnan(a)) level[2 * s] = a;
                level[2 * s + 1] += a * a;
            }
            const size_t n = sides[s]->size();
            level[2 * s + 1] = n > 0 ? std::sqrt(level[2 * s + 1] / static_cast<double>(n)) : 0.0;
        }
        std::printf("%-8u %12s %12s %12s %12s\n", c, Db(level[0]).c_str(), Db(level[1]).c_str(),
                    Db(level[2]).c_str(), Db(level[3]).c_str());
    }
    std::printf("(levels in dBFS)\n");
}

WavAudio BuiltInSignal(uint32_t rate, uint32_t channels) {
    std::vector<float> left, right;
    const size_t frames = static_cast<size_t>(kTestSignalLoopSeconds) * rate;
    if (!testsignal_Generate(rate, frames, &left, &right)) {
        Fail(kExitUsage, "the built-in signal is made at %u to %u Hz, not %u Hz", kTestSignalMinRate,
             kTestSignalMaxRate, rate);
    }
    WavAudio a;
    a.sampleRate = rate;
    a.format = WavSampleFormat::Float32;
    if (channels == 1) {
        a.channels.assign(1, std::vector<float>(frames));
        for (size_t i = 0; i < frames; ++i) a.channels[0][i] = 0.5f * (left[i] + right[i]);
    } else {
        for (uint32_t c = 0; c < channels; ++c) a.channels.push_back(c % 2 == 0 ? left : right);
    }
    return a;
}

int CommandRun(const Library& lib, const std::vector<std::string>& args) {
    if (args.empty() || args[0].rfind("--", 0) == 0) Fail(kExitUsage, "run needs a process name first\n%s", kUsage);
    const std::string name = args[0];
    std::vector<Setting> settings;
    std::vector<std::string> files;
    int64_t rate = -1, channels = -1;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--rate" || a == "--channels" || a == "--set" || a == "--set-enum";
        if (!takesValue) {
            if (a.size() > 1 && a[0] == '-') Fail(kExitUsage, "unknown option %s\n%s", a.c_str(), kUsage);
            files.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) Fail(kExitUsage, "%s needs a value", a.c_str());
        const std::string v = args[++i];
        if (a == "--rate") {
            if (!ParseInt(v.c_str(), 1, 0xFFFFFFFFll, &rate)) Fail(kExitUsage, "--rate: '%s' is not a rate in Hz", v.c_str());
        } else if (a == "--channels") {
            if (!ParseInt(v.c_str(), 1, kMaxSignalChannels, &channels)) {
                Fail(kExitUsage, "--channels: '%s' is not a channel count from 1 to %u", v.c_str(), kMaxSignalChannels);
            }
        } else if (a == "--set") {
            // The value is a plain integer, so the last '=' ends the key.
            const size_t eq = v.rfind('=');
            int64_t value = 0;
            if (eq == std::string::npos || eq == 0) Fail(kExitUsage, "--set needs KEY=INT, not '%s'", v.c_str());
            if (!ParseInt(v.c_str() + eq + 1, INT32_MIN, INT32_MAX, &value)) {
                Fail(kExitUsage, "--set %s: '%s' is not a 32-bit integer", v.substr(0, eq).c_str(), v.c_str() + eq + 1);
            }
            settings.push_back({false, v.substr(0, eq), static_cast<int32_t>(value), ""});
        } else {
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) Fail(kExitUsage, "--set-enum needs KEY=ENTRY, not '%s'", v.c_str());
            settings.push_back({true, v.substr(0, eq), 0, v.substr(eq + 1)});
        }
    }
    if (files.empty() || files.size() > 2) Fail(kExitUsage, "run takes [IN.wav] OUT.wav\n%s", kUsage);
    const bool fromFile = files.size() == 2;
    if (fromFile && (rate >= 0 || channels >= 0)) {
        Fail(kExitUsage, "--rate and --channels apply to the built-in signal; a WAV file brings its own");
    }

    Process p = Create(lib, name);

    WavAudio in;
    if (fromFile) {
        std::string why;
        if (!wav_ReadFile(files[0], &in, &why)) Fail(kExitFailure, "cannot read %s: %s", files[0].c_str(), why.c_str());
    } else {
        in = BuiltInSignal(rate >= 0 ? static_cast<uint32_t>(rate) : kDefaultRate,
                           channels >= 0 ? static_cast<uint32_t>(channels) : kDefaultChannels);
    }
    const uint32_t nch = in.channelCount();
    const size_t frames = in.frameCount();

    if (!p->Initialize(nch, in.sampleRate)) {
        Fail(kExitFailure, "process \"%s\" does not run with %u channels at %u Hz (Initialize refused)", name.c_str(), nch,
             in.sampleRate);
    }
    const std::vector<DescriptorRow> rows = Descriptors(p.get());
    for (const Setting& s : settings) Apply(p.get(), name, rows, s);

    const uint32_t inFrames = p->GetInputFrames();
    const uint32_t outFrames = p->GetOutputFrames();
    if (outFrames != 0 && outFrames != inFrames) {
        Fail(kExitFailure, "process \"%s\" turns %u input frames into %u output frames; this host runs only processes "
             "that keep the frame count", name.c_str(), inFrames, outFrames);
    }
    const uint32_t block = inFrames != 0 ? inFrames : kAnyBlockFrames;

    std::printf("%s: %s, %u channels, %u Hz, %llu frames in blocks of %u\n", name.c_str(),
                fromFile ? files[0].c_str() : "built-in signal", nch, in.sampleRate,
                static_cast<unsigned long long>(frames), block);

    // Separate input and output lists of channels 0 .. n-1, as the host's stream carries them.
    std::vector<std::vector<float>> inBuf(nch, std::vector<float>(block)), outBuf(nch, std::vector<float>(block));
    std::vector<ORVChannelBuffer> inList(nch), outList(nch);
    for (uint32_t c = 0; c < nch; ++c) {
        inList[c] = {inBuf[c].data(), c, 0, c + 1 < nch ? &inList[c + 1] : nullptr};
        outList[c] = {outBuf[c].data(), c, 0, c + 1 < nch ? &outList[c + 1] : nullptr};
    }
    WavAudio out;
    out.sampleRate = in.sampleRate;
    out.format = in.format;
    out.extensible = in.extensible;
    out.channels.assign(nch, std::vector<float>(frames));
    for (size_t at = 0; at < frames; at += block) {
        // The last block is padded with silence to the full size and its output trimmed.
        const size_t n = std::min(static_cast<size_t>(block), frames - at);
        for (uint32_t c = 0; c < nch; ++c) {
            std::copy(in.channels[c].begin() + at, in.channels[c].begin() + at + n, inBuf[c].begin());
            std::fill(inBuf[c].begin() + n, inBuf[c].end(), 0.0f);
            std::fill(outBuf[c].begin(), outBuf[c].end(), 0.0f);
        }
        if (!p->Process(&inList[0], &outList[0], block, nullptr)) {
            Fail(kExitFailure, "process \"%s\" refused the block at frame %llu", name.c_str(),
                 static_cast<unsigned long long>(at));
        }
        for (uint32_t c = 0; c < nch; ++c) std::copy(outBuf[c].begin(), outBuf[c].begin() + n, out.channels[c].begin() + at);
    }

    std::string why;
    if (!wav_WriteFile(files.back(), out, &why)) Fail(kExitFailure, "cannot write %s: %s", files.back().c_str(), why.c_str());
    std::printf("wrote %s (%s%s)\n", files.back().c_str(), wav_FormatName(out.format),
                out.extensible || nch > 2 ? ", extensible" : "");
    PrintLevels(in, out);
    return 0;
}

int Main(int argc, char** argv) {
    const char* libPath = nullptr;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lib") == 0) {
            if (i + 1 >= argc) Fail(kExitUsage, "--lib needs a path");
            libPath = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.empty()) Fail(kExitUsage, "no command\n%s", kUsage);
    const std::string command = args[0];
    args.erase(args.begin());
    if (command != "list" && command != "params" && command != "run") {
        Fail(kExitUsage, "unknown command '%s'\n%s", command.c_str(), kUsage);
    }
    if (command == "list" && !args.empty()) Fail(kExitUsage, "list takes no arguments");
    if (command == "params" && args.size() != 1) Fail(kExitUsage, "params takes one process name");

    Library lib(libPath);
    if (command == "list") return CommandList(lib);
    if (command == "params") return CommandParams(lib, args[0]);
    return CommandRun(lib, args);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const HostError& e) {
        std::fflush(stdout);
        std::string text = e.message;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::fprintf(stderr, "fxhost: %s\n", text.c_str());
        return e.status;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fprintf(stderr, "fxhost: out of memory\n");
        return kExitFailure;
    }
}
