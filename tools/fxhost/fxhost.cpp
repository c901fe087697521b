// fxhost: the reference host. Loads the fxcore64 shared library at run time, as an audio
// host does, and drives its processes from the command line: lists them, shows their
// parameter descriptors and runs a WAV file or the built-in test signal through one.
//
// Exit status: 0 success, 1 a failure while running (library, process, file), 2 a bad
// command line, an unknown process, an unknown key or a setting the process refuses. Every
// failure prints one line on stderr beginning "fxhost: ". The run report goes to stderr too,
// so stdout carries only the audio when the output is "-".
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

#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "orv_hostlib.h"
#include "orv_testsignal.h"
#include "orv_wav.h"

namespace {

// Turns a command line into one of three jobs on a library loaded at run time: listing processes,
// printing parameter rows or streaming audio through one process. The Library object must outlive
// the processes made from it, because their deleter calls back into it. A run opens its output,
// checks the settings against the descriptor rows, obtains the audio, probes a second instance for
// latency and written channels, then initialises the real instance, applies the settings and feeds
// it blocks. Errors are thrown as HostError, so destructors release processes and temporary files
// before main prints the message and returns the status.
constexpr uint32_t kDefaultRate = 48000;
constexpr uint32_t kDefaultChannels = 2;
// Bounds only the --channels option. The channel count of a WAV file is judged by what the process
// turns out to handle, in Plan.
constexpr uint32_t kMaxSignalChannels = 64;
// Block size for processes that take any frame count (they report 0 input frames).
constexpr uint32_t kAnyBlockFrames = 256;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kVersion[] = "fxhost 1.1.0";

const char kUsage[] =
    "usage: fxhost [--lib PATH] COMMAND ...\n"
    "  fxhost list                         the library's processes, versions and frame counts\n"
    "  fxhost params NAME                  the parameters of process NAME: type, unit of the\n"
    "                                      integer, range, default and the value it starts at\n"
    "  fxhost run NAME [OPTIONS] [IN.wav] OUT.wav\n"
    "                                      process IN.wav, or without it the built-in test\n"
    "                                      signal (4 s, default 48000 Hz stereo), into OUT.wav;\n"
    "                                      '-' reads stdin or writes stdout\n"
    "run options:\n"
    "  --set KEY=INT        set a numeric parameter (the integer as 'params' shows its unit)\n"
    "  --set-enum KEY=ENTRY set an enumerated parameter to one of its entries\n"
    "  --rate R, --channels C   rate and channel count of the built-in signal\n"
    "  --format F           OUT's sample format: 16, 24, 32 (integer) or float; default IN's\n"
    "  --no-align           keep the process's latency at the start of OUT (OUT is then that\n"
    "                       many frames longer); by default it is dropped, so OUT lines up\n"
    "                       with IN and has its length\n"
    "general options:\n"
    "  --lib PATH           load that library file instead of the one beside this program\n"
    "  --version, --help\n"
    "A run measures the process's latency with an impulse through a second instance, runs the\n"
    "process that long past the end of IN on silence so no tail is lost, and refuses a file\n"
    "with more channels than the process handles. A mono file through a process that handles\n"
    "only stereo is processed as a stereo pair of identical channels and written back as mono\n"
    "(the mean of the two outputs). OUT is written beside its final name and renamed into\n"
    "place at the end; IN and OUT may not be the same file. WAV: 16, 24, 32-bit integer and\n"
    "32-bit float, plain or extensible, any channel count, up to 1 GiB; streamed headers\n"
    "(sizes 0 or 0xFFFFFFFF) are read to the end of the file.\n"
    "Exit status: 0 done, 1 a failure while running, 2 a bad command line, process or setting.\n";

// A failure with its message and exit status, thrown to main.
struct HostError {
    // Becomes the exit status of the program: main returns it unchanged.
    int status;
    std::string message;
};

// Formats the message and throws, so it never returns and callers need no return after it. Callers
// may pass pointers into temporaries and locals: the text is copied into the exception before
// unwinding destroys them. The array holds at most 2047 characters and the ending zero.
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
    // A null pointer is shown without quotes, which keeps it apart from a real string that reads
    // (null).
    if (s == nullptr) return "(null)";
    std::string out = "\"";
    // Bytes are read as unsigned so that those from 0x80 up, such as the parts of a UTF-8
    // character, count as larger than 0x20 and pass through unchanged. As signed characters they
    // would be negative and be escaped as control codes.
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

// Prints the four bytes of the number from the highest to the lowest: 0x01020003 becomes 1.2.0.3.
std::string VersionText(uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFFu, (v >> 8) & 0xFFu,
                  v & 0xFFu);
    return text;
}

const char* TypeName(uint32_t type) {
    switch (type) {
        case ORV_PARAM_INT:
            return "int";
        case ORV_PARAM_ENUM:
            return "enum";
        case ORV_PARAM_PERCENT:
            return "percent";
        case ORV_PARAM_DB:
            return "dB";
        case ORV_PARAM_SCALED:
            return "scaled";
        default:
            return "unknown";
    }
}

// Accepts a whole decimal number within lo to hi and leaves *out alone on failure. The check of
// end refuses trailing text, so "48000x" fails, while a leading sign or blank passes because
// strtoll takes it.
bool ParseInt(const char* text, int64_t lo, int64_t hi, int64_t* out) {
    if (text == nullptr || *text == '\0') return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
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
    // Opens the library and collects the process names once. A constructor that throws gets no
    // destructor call, so the failing branch closes lib_ itself, after copying the error text out
    // of it.
    explicit Library(const char* path) {
        if (!orv_hostlib_open(&lib_, path)) {
            const std::string why = lib_.error;
            orv_hostlib_close(&lib_);
            Fail(kExitFailure, "%s", why.c_str());
        }
        // The callback is a lambda without captures, as only that converts to a plain function
        // pointer; the vector to fill travels through the context argument. A null name is stored
        // as an empty string, since a std::string cannot be built from null.
        lib_.enumProcesses(
            [](const char* name, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(name != nullptr ? name
                                                                                           : "");
            },
            &names_);
    }
    ~Library() { orv_hostlib_close(&lib_); }
    // Two copies would both close the same library, so copying is ruled out.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::vector<std::string>& names() const { return names_; }
    // Gives null when the library refuses, and leaves the verdict to the caller: CommandList
    // prints a row for it and goes on, Create ends the program. A non-null result belongs to the
    // caller and has to go back through Destroy.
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

// Returns a process to the library that made it instead of using delete. It keeps only a pointer
// to the Library, which therefore has to stay alive and in place until the last Process is gone.
// unique_ptr does not call it for a null process.
struct ProcessDeleter {
    const Library* lib;
    void operator()(IORVDSP* p) const { lib->Destroy(p); }
};
using Process = std::unique_ptr<IORVDSP, ProcessDeleter>;

// Creates a process or fails with a status that tells two cases apart: a name the library lists
// but will not create is a failure while running (1), a name it does not list is a mistake on the
// command line (2). The second message quotes the names on offer.
Process Create(const Library& lib, const std::string& name) {
    Process p(lib.TryCreate(name), ProcessDeleter{&lib});
    if (p) return p;
    for (const std::string& n : lib.names()) {
        if (n == name)
            Fail(kExitFailure,
                 "cannot create process \"%s\": the library lists it but does not create it",
                 name.c_str());
    }
    std::string known;
    for (const std::string& n : lib.names())
        known += (known.empty() ? "" : ", ") + Quote(n.c_str());
    Fail(kExitUsage, "unknown process \"%s\" (the library offers %s)", name.c_str(), known.c_str());
}

// One parameter row with the name of the list it came from. The descriptor is not copied: d points
// into the table the process handed out, so rows are used only while that process lives.
struct DescriptorRow {
    const char* list;
    const ORVParamDescriptor* d;
};

// Both descriptor lists, as a host asks for them: each process answers one of them.
std::vector<DescriptorRow> Descriptors(IORVDSP* p) {
    std::vector<DescriptorRow> rows;
    const ORVParamDescriptor* table = nullptr;
    uint32_t n = p->GetParameterDescriptors(&table);
    // The pointer is tested along with the count, so a process that reports rows but sets no table
    // adds none.
    for (uint32_t i = 0; table != nullptr && i < n; ++i) rows.push_back({"utility", &table[i]});
    // Cleared so that a second call that leaves the pointer alone cannot make the first table be
    // read again under the other list's name.
    table = nullptr;
    n = p->GetFixedParameterDescriptors(&table);
    for (uint32_t i = 0; table != nullptr && i < n; ++i) rows.push_back({"fixed", &table[i]});
    return rows;
}

// Finds the first row whose key matches byte for byte, trailing blanks included, and skips rows
// without a key. Null is an ordinary answer here: Apply still offers such a key to the process.
const ORVParamDescriptor* FindDescriptor(const std::vector<DescriptorRow>& rows,
                                         const std::string& key) {
    for (const DescriptorRow& r : rows) {
        if (r.d->key != nullptr && key == r.d->key) return r.d;
    }
    return nullptr;
}

// The one guarded way to an entry name: null when the row has no entry table or the index is past
// its end. The pointer returned may itself be null if the table holds one, so callers test the
// result.
const char* EnumEntry(const ORVParamDescriptor* d, uint32_t i) {
    return d->enumKeys != nullptr && i < d->enumCount ? d->enumKeys[i] : nullptr;
}

// Joins the quoted entry names with commas. A row without an entry table gives an empty string.
std::string EntryList(const ORVParamDescriptor* d) {
    std::string s;
    for (uint32_t i = 0; i < d->enumCount && d->enumKeys != nullptr; ++i) {
        s += (i ? ", " : "") + Quote(d->enumKeys[i]);
    }
    return s;
}

// The integer a row carries, in the parameter's own terms: what one step is worth.
std::string UnitText(const ORVParamDescriptor* d) {
    char text[32];
    switch (d->type) {
        case ORV_PARAM_INT:
            return "1";
        case ORV_PARAM_ENUM:
            return "entry";
        case ORV_PARAM_DB:
            return "1 dB";
        case ORV_PARAM_PERCENT:
        case ORV_PARAM_SCALED:
            // The comparison also fails for NaN, so an unusable scale shows as ? and a scale of 10
            // as 1/10.
            if (d->scale > 0.0f) {
                std::snprintf(text, sizeof text, "1/%g", static_cast<double>(d->scale));
                return text;
            }
            return "?";
        default:
            return "?";
    }
}

// Guards the logarithm and the division in ValueText: a row passes only if its scale is above
// zero.
bool IsScaled(const ORVParamDescriptor* d) {
    return (d->type == ORV_PARAM_PERCENT || d->type == ORV_PARAM_SCALED) && d->scale > 0.0f;
}

// An integer of the row, with its value in the parameter's own terms where it is scaled.
std::string ValueText(const ORVParamDescriptor* d, int32_t v) {
    std::string s = std::to_string(v);
    if (IsScaled(d)) {
        // A power-of-ten scale shows as many decimals as it keeps: -90 in tenths is -9.0.
        const double scale = static_cast<double>(d->scale);
        // A scale of 10 gives 1 and so one decimal, 100 gives two, and 1 gives none. A scale of 3
        // gives about 0.477, which is no whole number, so six decimals are shown. The small
        // tolerance below absorbs rounding in log10.
        const double digits = std::log10(scale);
        const int decimals =
            std::fabs(digits - std::round(digits)) < 1e-9 && digits >= 0 && digits <= 6
                ? static_cast<int>(std::round(digits))
                : 6;
        char text[48];
        // The raw integer stays in front, since that is the form --set takes: -90 with a scale of
        // 10 reads "-90 (-9.0)".
        std::snprintf(text, sizeof text, " (%.*f)", decimals, static_cast<double>(v) / scale);
        s += text;
    }
    return s;
}

// Gives the position of the first entry with this exact name, or -1. Callers test for -1 before
// they pass the index to a process.
int EntryIndex(const ORVParamDescriptor* d, const std::string& entry) {
    for (uint32_t i = 0; i < d->enumCount; ++i) {
        const char* e = EnumEntry(d, i);
        if (e != nullptr && entry == e) return static_cast<int>(i);
    }
    return -1;
}

// The current entry of an enumerated row. A process that keeps enumerated rows as integers
// (their entry index, as the row's default is) answers only the integer form.
bool ReadEntry(IORVDSP* p, const ORVParamDescriptor* d, std::string* out) {
    const char* e = nullptr;
    if (p->GetParameterEnum(d->key, &e) && e != nullptr) {
        *out = e;
        return true;
    }
    int32_t v = 0;
    if (!p->GetParameter(d->key, &v)) return false;
    // A negative index is caught before the cast, which would turn it into a huge unsigned number.
    // An index without an entry is returned as # and the number, for example #7, and CurrentText
    // prints that form without quotes.
    const char* byIndex = v >= 0 ? EnumEntry(d, static_cast<uint32_t>(v)) : nullptr;
    *out = byIndex != nullptr ? byIndex : "#" + std::to_string(v);
    return true;
}

std::string CurrentText(IORVDSP* p, const ORVParamDescriptor* d) {
    if (d->type == ORV_PARAM_ENUM) {
        std::string e;
        // Reading e[0] is valid even for an empty entry, where it yields the ending zero; such an
        // entry is printed as an empty pair of quotes.
        return ReadEntry(p, d, &e) ? (e[0] == '#' ? e : Quote(e.c_str())) : "?";
    }
    int32_t v = 0;
    return p->GetParameter(d->key, &v) ? ValueText(d, v) : "?";
}

// ---- commands --------------------------------------------------------------------------

int CommandList(const Library& lib) {
    std::printf("%-20s %-12s %-12s %8s %8s\n", "process", "version", "library", "in", "out");
    for (const std::string& name : lib.names()) {
        // TryCreate is used instead of Create so that one process that cannot be made does not end
        // the listing.
        Process p(lib.TryCreate(name), ProcessDeleter{&lib});
        if (!p) {
            std::printf("%-20s (cannot be created)\n", name.c_str());
            continue;
        }
        // The strings from VersionText are temporaries that live until the whole printf call has
        // finished, so their c_str pointers are valid while it prints.
        std::printf(
            "%-20s %-12s %-12s %8u %8u\n", name.c_str(), VersionText(p->GetVersion()).c_str(),
            VersionText(p->GetLibraryVersion()).c_str(), p->GetInputFrames(), p->GetOutputFrames());
    }
    return 0;
}

// These two values are also spelled out in the heading that CommandParams prints, so a change here
// needs the same change in that text.
constexpr uint32_t kParamsChannels = 2;
constexpr uint32_t kParamsRate = 48000;

int CommandParams(const Library& lib, const std::string& name) {
    Process p = Create(lib, name);
    const std::vector<DescriptorRow> rows = Descriptors(p.get());
    if (rows.empty()) {
        std::printf("%s has no parameters\n", name.c_str());
        return 0;
    }
    // Some processes apply settings of their own when they are initialised, so the values
    // shown are those a run starts from.
    const bool initialised = p->Initialize(kParamsChannels, kParamsRate);
    std::printf(
        "%s: %zu parameters. unit: what one integer step is worth (1/10: -90 means -9.0).\n"
        "start: the value the process reads %s; default: the row's own default.\n",
        name.c_str(), rows.size(),
        initialised ? "after Initialize(2 channels, 48000 Hz)"
                    : "when created (it refused 2 channels at 48000 Hz)");
    // Starts at the width of the heading "key" and grows to the longest quoted key. Measuring the
    // quoted form matters, because an escaped tab takes two columns and the quotes two more.
    size_t keyWidth = 3;
    for (const DescriptorRow& r : rows) keyWidth = std::max(keyWidth, Quote(r.d->key).size());
    std::printf("%-7s  %-*s  %-7s  %-6s  %11s  %11s  %-13s  %-13s  %s\n", "list",
                static_cast<int>(keyWidth), "key", "type", "unit", "min", "max", "default", "start",
                "entries");
    for (const DescriptorRow& r : rows) {
        const ORVParamDescriptor* d = r.d;
        std::string def = ValueText(d, d->defaultValue);
        std::string min = std::to_string(d->min), max = std::to_string(d->max);
        // An enumerated row's default is an index into its entries, so the name is shown in place
        // of the number, and an index outside the table is marked as such. The numeric limits are
        // replaced by a dash.
        if (d->type == ORV_PARAM_ENUM) {
            const char* entry = d->defaultValue >= 0
                                    ? EnumEntry(d, static_cast<uint32_t>(d->defaultValue))
                                    : nullptr;
            def = entry != nullptr ? Quote(entry)
                                   : "#" + std::to_string(d->defaultValue) + " (no such entry)";
            min = max = "-";
        }
        std::printf("%-7s  %-*s  %-7s  %-6s  %11s  %11s  %-13s  %-13s  %s\n", r.list,
                    static_cast<int>(keyWidth), Quote(d->key).c_str(), TypeName(d->type),
                    UnitText(d).c_str(), min.c_str(), max.c_str(), def.c_str(),
                    CurrentText(p.get(), d).c_str(), d->enumCount > 0 ? EntryList(d).c_str() : "-");
    }
    return 0;
}

// The run report: stderr, so that stdout can carry the audio.
void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// One --set or --set-enum from the command line: value counts when isEnum is false, entry when it
// is true. Settings keep the order in which they were typed, which matters for parameters that are
// checked against a partner.
struct Setting {
    bool isEnum;
    std::string key;
    int32_t value;
    std::string entry;
};

// Two of the flagship's parameters are kept in order with a partner: a set that would break
// the order is refused. The interface returns only false, so the host names the rule itself.
struct OrderRule {
    const char* process;
    const char* key;
    const char* partner;
    bool notBelow;            // key >= partner; otherwise key <= partner
    const char* exemptEntry;  // an entry the rule does not apply to, or null
};
// Each pair stands here twice, once from either key with notBelow reversed, because the lookup
// goes by the key being set. A new pair needs both rows, or a refusal from one side goes
// unexplained.
const OrderRule kOrderRules[] = {
    {"ORV Vela", "VELA-LVHD Speaker Audio Size", "VELA-LVHD Speaker Analysis Size", true,
     "VELA-Custom Size"},
    {"ORV Vela", "VELA-LVHD Speaker Analysis Size", "VELA-LVHD Speaker Audio Size", false,
     "VELA-Custom Size"},
    {"ORV Vela", "VELA-LVHD Speaker Audio Custom Size", "VELA-LVHD Speaker Analysis Custom Size",
     true, nullptr},
    {"ORV Vela", "VELA-LVHD Speaker Analysis Custom Size", "VELA-LVHD Speaker Audio Custom Size",
     false, nullptr},
};

// Why a set within the row's range was refused, when a known rule explains it; else "".
std::string RefusalReason(IORVDSP* p, const std::string& name,
                          const std::vector<DescriptorRow>& rows, const Setting& s,
                          const ORVParamDescriptor* d) {
    for (const OrderRule& rule : kOrderRules) {
        // Rules match on the exact process name and key. A rule that does not fit or cannot be
        // evaluated is passed over, so the worst outcome is an empty reason, not another failure.
        if (name != rule.process || s.key != rule.key) continue;
        const ORVParamDescriptor* other = FindDescriptor(rows, rule.partner);
        if (other == nullptr) continue;
        int64_t mine = 0, theirs = 0;
        std::string theirText;
        if (d->type == ORV_PARAM_ENUM) {
            if (rule.exemptEntry != nullptr && s.entry == rule.exemptEntry) continue;
            std::string e;
            if (!ReadEntry(p, other, &e)) continue;
            // Entries are compared by their index, so the rule relies on the tables listing
            // entries in ascending order of size.
            mine = EntryIndex(d, s.entry);
            theirs = EntryIndex(other, e);
            theirText = Quote(e.c_str());
        } else {
            int32_t v = 0;
            if (!p->GetParameter(rule.partner, &v)) continue;
            mine = s.value;
            theirs = v;
            theirText = std::to_string(v);
        }
        // A request that already satisfies the rule cannot have been refused because of it, so the
        // search goes on. With the audio custom size set to 256 while the analysis custom size
        // reads 512, 256 >= 512 is false and the sentence below names the partner and its 512.
        if (rule.notBelow ? mine >= theirs : mine <= theirs) continue;
        return std::string("the process keeps ") + Quote(rule.key) +
               (rule.notBelow ? " at or above " : " at or below ") + Quote(rule.partner) +
               " (now " + theirText + "); set that first";
    }
    return "";
}

// Hands one setting to the process and looks for an explanation only after a refusal. A key
// missing from the rows therefore still works if the process accepts it, and d may be null on the
// success paths. A refusal ends the program with status 2.
void Apply(IORVDSP* p, const std::string& name, const std::vector<DescriptorRow>& rows,
           const Setting& s) {
    const ORVParamDescriptor* d = FindDescriptor(rows, s.key);
    const std::string key = Quote(s.key.c_str());
    if (!s.isEnum) {
        if (!p->SetParameter(s.key.c_str(), s.value)) {
            if (d == nullptr)
                Fail(kExitUsage, "unknown parameter key %s for process \"%s\"", key.c_str(),
                     name.c_str());
            // From here on d is not null, since the branch above does not return. The row's range
            // is checked first, as it explains a refusal without asking the process; the partner
            // rules are tried only for values inside it.
            std::string why;
            if (s.value < d->min || s.value > d->max) {
                why = "outside the row's range " + ValueText(d, d->min) + " to " +
                      ValueText(d, d->max);
            } else {
                why = RefusalReason(p, name, rows, s, d);
                if (why.empty()) why = "within the row's range; the process gives no reason";
                why += "; it still reads " + CurrentText(p, d);
            }
            Fail(kExitUsage, "process \"%s\" refused %s = %d: %s", name.c_str(), key.c_str(),
                 s.value, why.c_str());
        }
        // The value is read back so that the report shows what the process now holds, which need
        // not be the number asked for. If it does not answer, only the request is reported.
        int32_t back = 0;
        if (p->GetParameter(s.key.c_str(), &back)) {
            Report("set %s = %d (reads back %s)\n", key.c_str(), s.value,
                   d != nullptr ? ValueText(d, back).c_str() : std::to_string(back).c_str());
        } else {
            Report("set %s = %d\n", key.c_str(), s.value);
        }
        return;
    }
    const std::string entry = Quote(s.entry.c_str());
    bool done = p->SetParameterEnum(s.key.c_str(), s.entry.c_str());
    // A process that keeps enumerated rows as plain integers takes the entry's index.
    if (!done && d != nullptr && d->type == ORV_PARAM_ENUM && EntryIndex(d, s.entry) >= 0) {
        done = p->SetParameter(s.key.c_str(), EntryIndex(d, s.entry));
    }
    if (!done) {
        if (d == nullptr)
            Fail(kExitUsage, "unknown parameter key %s for process \"%s\"", key.c_str(),
                 name.c_str());
        // The row is known here, because a null d has already ended in Fail. This makes the uses
        // of d in the two calls below valid.
        std::string why = RefusalReason(p, name, rows, s, d);
        if (why.empty()) why = "the process gives no reason";
        Fail(kExitUsage, "process \"%s\" refused %s = %s: %s; it still reads %s", name.c_str(),
             key.c_str(), entry.c_str(), why.c_str(), CurrentText(p, d).c_str());
    }
    Report("set %s = %s (reads back %s)\n", key.c_str(), entry.c_str(),
           d != nullptr ? CurrentText(p, d).c_str() : "?");
}

// The checks a setting can get from the descriptor rows alone, before any audio is read.
void CheckSetting(const std::vector<DescriptorRow>& rows, const Setting& s) {
    const ORVParamDescriptor* d = FindDescriptor(rows, s.key);
    if (d == nullptr) return;  // some processes accept keys their rows do not spell out
    const std::string key = Quote(s.key.c_str());
    // An enumeration is set by name only, even though an index might be accepted by the process:
    // --set with such a key stops here and the message lists the entries.
    if (!s.isEnum && d->type == ORV_PARAM_ENUM) {
        Fail(kExitUsage, "parameter %s is an enumeration: use --set-enum KEY=ENTRY (entries %s)",
             key.c_str(), EntryList(d).c_str());
    }
    if (s.isEnum && d->type != ORV_PARAM_ENUM) {
        Fail(kExitUsage, "parameter %s is not an enumeration: use --set KEY=INT", key.c_str());
    }
    // Catching a misspelt entry here means that a refusal met later by Apply concerns an entry the
    // row really has.
    if (s.isEnum && EntryIndex(d, s.entry) < 0) {
        Fail(kExitUsage, "unknown entry %s for %s (entries %s)", Quote(s.entry.c_str()).c_str(),
             key.c_str(), EntryList(d).c_str());
    }
}

// Converts a linear level to decibels: 1.0 gives 0.00 and 0.5 gives -6.02. The negated comparison
// also catches NaN, which would slip past a test for linear <= 0; zero reads -inf and the rest
// nan.
std::string Db(double linear) {
    if (!(linear > 0.0)) return linear == 0.0 ? "-inf" : "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 20.0 * std::log10(linear));
    return text;
}

// Peak and RMS of a channel as the given format stores it.
void Levels(const std::vector<float>& x, WavSampleFormat format, double* peak, double* rms) {
    double p = 0.0, sum = 0.0;
    for (float v : x) {
        // Samples are measured after conversion to the stored format, so the figures include what
        // that conversion does to the value.
        const double a = std::fabs(static_cast<double>(wav_StoredValue(v, format)));
        // NaN is reported, not hidden: it makes the peak NaN.
        if (a > p || std::isnan(a)) p = a;
        // A NaN sample carries into the sum and so into the RMS as well. The peak then stays NaN,
        // because no later comparison with it is true.
        sum += a * a;
    }
    *peak = p;
    *rms = x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Prints one row per channel. The input is measured as the floats held in memory, the output in
// the format it is written in. A channel that only one side has keeps the level 0 on the other and
// shows there as -inf.
void PrintLevels(const WavAudio& in, const WavAudio& out) {
    Report("%-8s %12s %12s %12s %12s\n", "channel", "in peak", "in rms", "out peak", "out rms");
    for (uint32_t c = 0; c < std::max(in.channelCount(), out.channelCount()); ++c) {
        double level[4] = {0.0, 0.0, 0.0, 0.0};
        if (c < in.channelCount())
            Levels(in.channels[c], WavSampleFormat::Float32, &level[0], &level[1]);
        if (c < out.channelCount()) Levels(out.channels[c], out.format, &level[2], &level[3]);
        Report("%-8u %12s %12s %12s %12s\n", c, Db(level[0]).c_str(), Db(level[1]).c_str(),
               Db(level[2]).c_str(), Db(level[3]).c_str());
    }
    Report("(levels in dBFS; out as written to the file)\n");
}

// Builds the stereo test signal and spreads it over the channels asked for: even channels get the
// left signal, odd ones the right, so three channels carry left, right, left. One channel gets the
// mean of both. The generator decides which rates it takes, and a refused rate counts as a command
// line error.
WavAudio BuiltInSignal(uint32_t rate, uint32_t channels) {
    std::vector<float> left, right;
    // The cast comes first so that the product is computed as size_t.
    const size_t frames = static_cast<size_t>(kTestSignalLoopSeconds) * rate;
    if (!testsignal_Generate(rate, frames, &left, &right)) {
        Fail(kExitUsage, "the built-in signal is made at %u to %u Hz, not %u Hz",
             kTestSignalMinRate, kTestSignalMaxRate, rate);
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

// ---- files -----------------------------------------------------------------------------

bool IsStdio(const std::string& path) {
    return path == "-";
}

void BinaryMode(std::FILE* f) {
#ifdef _WIN32
    // In text mode the Windows runtime writes byte 0x0A as 0x0D 0x0A and treats 0x1A as the end of
    // input, either of which would spoil binary audio.
    _setmode(_fileno(f), _O_BINARY);
#else
    (void)f;
#endif
}

// Whether two paths name one file: the same text, or (for files that exist) the same file
// reached another way, through a link or another spelling.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
#ifdef _WIN32
    char fa[4096], fb[4096];
    if (_fullpath(fa, a.c_str(), sizeof fa) == nullptr ||
        _fullpath(fb, b.c_str(), sizeof fb) == nullptr)
        return false;
    // Windows file names normally ignore case, so the full paths are compared without it. A match
    // settles the question even when the file does not exist yet.
    if (_stricmp(fa, fb) == 0) return true;
    // Opened with no access rights, which is enough to ask for the file's identity, and with all
    // sharing allowed so that programs using the file are not disturbed. The backup flag is what
    // lets a folder be opened too.
    HANDLE ha = CreateFileA(a.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    HANDLE hb = CreateFileA(b.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    bool same = false;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE &&
        GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib)) {
        // The volume serial number and the two halves of the file index together identify a file,
        // whatever path led to it.
        same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    }
    if (ha != INVALID_HANDLE_VALUE) CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
    return same;
#else
    struct stat sa, sb;
    // An output that does not exist yet makes stat fail, and the answer is then false: a new file
    // cannot be the input. Device and inode together identify a file; an inode number alone
    // repeats across file systems.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
#endif
}

// The output, opened before any processing so that a path that cannot be written fails at
// once. A regular file is written under a temporary name beside it and renamed into place
// when complete, so a failed run neither leaves a partial file nor destroys an older one;
// stdout, devices, pipes and symbolic links are written directly.
class OutputFile {
public:
    // Decides between writing directly and writing to a temporary file; a non-empty temp_ marks
    // the second case for Write and the destructor. If opening fails, the constructor throws and
    // the destructor does not run, but then there is no open stream to close either.
    explicit OutputFile(const std::string& path) : path_(path) {
        if (IsStdio(path)) {
            BinaryMode(stdout);
            file_ = stdout;
            return;
        }
        struct stat st;
        // A failing stat is taken as "no such file", whatever its cause. If the place cannot be
        // written, the open below fails and reports it.
        const bool exists = stat(path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            Fail(kExitFailure, "cannot write %s: it is a folder", path.c_str());
        bool direct = exists && !S_ISREG(st.st_mode);
#ifndef _WIN32
        // A link (such as /dev/stdout) is written through, never replaced by a file of its own.
        struct stat link;
        // stat has followed the link and described its target, so a link to a regular file looked
        // regular above. Only lstat sees the link itself.
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) direct = true;
#endif
        if (direct) {
            file_ = Open(path);
            return;
        }
#ifdef _WIN32
        const int pid = _getpid();
#else
        const int pid = static_cast<int>(getpid());
#endif
        // The temporary lies in the same folder, so the final rename stays within one file system.
        // The process id keeps two hosts writing the same output apart: out.wav under id 4711
        // becomes out.wav.fxhost-4711.part.
        temp_ = path + ".fxhost-" + std::to_string(pid) + ".part";
        file_ = Open(temp_);
    }
    // Clears up after a run that did not finish. Closing comes before removal, since Windows does
    // not normally delete a file that is still open. After a successful Write of a file, file_ is
    // null and temp_ empty, so nothing happens; a file written directly is closed but not removed.
    ~OutputFile() {
        if (file_ != nullptr && file_ != stdout) std::fclose(file_);
        if (!temp_.empty()) std::remove(temp_.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes the audio, closes the file and moves it into place. Except for stdout it can be
    // called only once, because it gives up file_. On failure it throws and leaves any temporary
    // file for the destructor.
    void Write(const WavAudio& audio, WavWriteStats* stats) {
        std::string why;
        if (!wav_WriteStream(file_, audio, &why, stats))
            Fail(kExitFailure, "cannot write %s: %s", Name(), why.c_str());
        if (file_ == stdout) return;
        std::FILE* f = file_;
        // Given up before fclose, because the stream is gone even when fclose reports an error and
        // the destructor must not close it a second time.
        file_ = nullptr;
        errno = 0;
        // fclose writes out what is still buffered, so a full disk may show only here. Checking it
        // before the rename keeps an incomplete file from replacing a good one.
        if (std::fclose(f) != 0)
            Fail(kExitFailure, "cannot write %s: %s", Name(), std::strerror(errno));
        if (temp_.empty()) return;
#ifdef _WIN32
        // The replace flag is needed because a plain rename on Windows fails when the target
        // exists, whereas the POSIX rename below replaces it.
        if (!MoveFileExA(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            Fail(kExitFailure, "cannot write %s: renaming the finished file failed (error %lu)",
                 Name(), static_cast<unsigned long>(GetLastError()));
        }
#else
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
            Fail(kExitFailure, "cannot write %s: renaming the finished file failed: %s", Name(),
                 std::strerror(errno));
        }
#endif
        // Cleared only after the rename has succeeded. Until then the destructor still knows the
        // temporary name and removes the file if an error is thrown.
        temp_.clear();
    }
    const char* Name() const {
        return IsStdio(path_) ? "stdout" : path_.c_str();
    }

private:
    std::FILE* Open(const std::string& p) {
        // Reset so that the message does not quote an error left by some earlier call. The message
        // names path_, the path the user typed, even when the temporary file is the one that could
        // not be created.
        errno = 0;
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (f == nullptr)
            Fail(kExitFailure, "cannot write %s: cannot create: %s", path_.c_str(),
                 std::strerror(errno));
        return f;
    }

    std::string path_;
    std::string temp_;
    std::FILE* file_ = nullptr;
};

// Brings the whole input into memory before any processing; stdin is switched to binary first. A
// reader error ends the run with status 1 and the reader's own explanation.
WavAudio ReadInput(const std::string& path) {
    WavAudio in;
    std::string why;
    bool ok;
    if (IsStdio(path)) {
        BinaryMode(stdin);
        ok = wav_ReadStream(stdin, &in, &why);
    } else {
        ok = wav_ReadFile(path, &in, &why);
    }
    if (!ok)
        Fail(kExitFailure, "cannot read %s: %s", IsStdio(path) ? "stdin" : path.c_str(),
             why.c_str());
    return in;
}

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// ---- running a process -----------------------------------------------------------------

// Separate input and output lists of channels 0 .. n-1, as the host's stream carries them.
struct Buffers {
    // The lists below hold raw pointers into these vectors and into each other. None of the
    // vectors may be resized once the constructor has run, and a copied Buffers would still point
    // at the samples of the original.
    std::vector<std::vector<float>> in, out;
    std::vector<ORVChannelBuffer> inList, outList;
    Buffers(uint32_t channels, uint32_t frames)
        : in(channels, std::vector<float>(frames)),
          out(channels, std::vector<float>(frames)),
          inList(channels),
          outList(channels) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Links the channels into a chain: with two channels, the first element points to the
            // second, whose next pointer is null. Taking these addresses is valid because the
            // lists already have their full size.
            inList[c] = {in[c].data(), c, 0, c + 1 < channels ? &inList[c + 1] : nullptr};
            outList[c] = {out[c].data(), c, 0, c + 1 < channels ? &outList[c + 1] : nullptr};
        }
    }
};

// Why a block was refused, as far as the host can tell from the block itself.
std::string BlockRefusal(const std::string& name, const Buffers& b, uint64_t at, uint32_t rate) {
    char text[256];
    for (size_t c = 0; c < b.in.size(); ++c) {
        // The scan goes channel by channel, so the sample named is the first bad one of the lowest
        // affected channel, not necessarily the earliest in time. Its position is given in the
        // whole stream: index 3 of the block at frame 512 is frame 515.
        for (size_t i = 0; i < b.in[c].size(); ++i) {
            if (!std::isfinite(b.in[c][i])) {
                std::snprintf(text, sizeof text,
                              "process \"%s\" refused the block at frame %llu (%.3f s): it holds a "
                              "non-finite "
                              "sample (%s) in channel %zu at frame %llu",
                              name.c_str(), static_cast<unsigned long long>(at),
                              static_cast<double>(at) / rate,
                              std::isnan(b.in[c][i]) ? "NaN" : "infinity", c,
                              static_cast<unsigned long long>(at + i));
                return text;
            }
        }
    }
    std::snprintf(text, sizeof text,
                  "process \"%s\" refused the block at frame %llu (%.3f s); it gives no reason",
                  name.c_str(), static_cast<unsigned long long>(at),
                  static_cast<double>(at) / rate);
    return text;
}

// A bit pattern no process computes: output samples that still hold it after a block were
// not written by the process.
constexpr uint32_t kUnwrittenBits = 0x7FA5C3E1u;  // a NaN with a payload of our own
float Unwritten() {
    float f;
    // Copies the bits as they are; converting the integer to float would produce an ordinary
    // number instead of this pattern.
    std::memcpy(&f, &kUnwrittenBits, sizeof f);
    return f;
}
bool IsUnwritten(float v) {
    // Compared as bits because a NaN is unequal to everything as a float, itself included. The
    // exact pattern also keeps a NaN that the process computed from being mistaken for the marker.
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u == kUnwrittenBits;
}

// What an impulse through a second instance, set up like the one that runs, tells about
// the process: which output channels it writes, whether it changes the signal, and its
// latency (the lag of the strongest output sample).
struct Probe {
    // When this is false the other members still hold their defaults and say nothing about the
    // process.
    bool initialised = false;
    std::vector<bool> written;  // per channel: every sample of every block written
    bool identity = true;       // every output sample equals its input
    bool responded = false;     // some output sample after the impulse is not 0
    uint32_t latency = 0;
};

constexpr uint32_t kProbeBlocksBefore = 4;  // silence before the impulse, in blocks
constexpr uint32_t kProbeTail = 16384;      // frames after it: the longest latency measured
constexpr float kProbeImpulse = 0.5f;

// Runs an impulse through a separate instance, so the instance that processes the audio keeps its
// untouched state. The order matches the real run, Initialize first and the settings after it,
// because initialising may set values of its own. A refused Initialize is reported in the result,
// a refused block ends the program.
Probe RunProbe(const Library& lib, const std::string& name, const std::vector<Setting>& settings,
               uint32_t channels, uint32_t rate, uint32_t block) {
    Probe r;
    Process twin = Create(lib, name);
    if (!twin->Initialize(channels, rate)) return r;
    r.initialised = true;
    for (const Setting& s : settings) {
        if (s.isEnum) {
            // Refusals are not reported here, nor for numeric settings below. The caller applies
            // the same settings to the running instance through Apply, which explains them. The
            // fallback to the entry's index mirrors the one in Apply, so both instances end up set
            // alike.
            if (!twin->SetParameterEnum(s.key.c_str(), s.entry.c_str())) {
                const std::vector<DescriptorRow> rows = Descriptors(twin.get());
                const ORVParamDescriptor* d = FindDescriptor(rows, s.key);
                if (d != nullptr && EntryIndex(d, s.entry) >= 0)
                    twin->SetParameter(s.key.c_str(), EntryIndex(d, s.entry));
            }
        } else {
            twin->SetParameter(s.key.c_str(), s.value);
        }
    }
    // With blocks of 256 the impulse falls on frame 1024, the first frame of the fifth block, and
    // the loop runs to frame 17408, which is 68 blocks.
    const uint64_t impulseAt = static_cast<uint64_t>(kProbeBlocksBefore) * block;
    const uint64_t total = impulseAt + kProbeTail;
    Buffers b(channels, block);
    // Starts as true and is only ever cleared, so a single unwritten sample in any block marks the
    // channel as not handled.
    r.written.assign(channels, true);
    double strongest = 0.0;
    for (uint64_t at = 0; at < total; at += block) {
        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t i = 0; i < block; ++i)
                b.in[c][i] = at + i == impulseAt ? kProbeImpulse : 0.0f;
            // Marked afresh for each block; otherwise samples left from the previous block would
            // pass as newly written.
            std::fill(b.out[c].begin(), b.out[c].end(), Unwritten());
        }
        if (!twin->Process(&b.inList[0], &b.outList[0], block, nullptr)) {
            Fail(kExitFailure, "%s (an impulse through a second instance, to measure the latency)",
                 BlockRefusal(name, b, at, rate).c_str());
        }
        for (uint32_t c = 0; c < channels; ++c) {
            for (uint32_t i = 0; i < block; ++i) {
                const float y = b.out[c][i];
                // An unwritten sample counts neither against identity nor towards the peak.
                // Identity can therefore be true for a process that wrote nothing, which is why
                // Plan looks at AllWritten as well.
                if (IsUnwritten(y)) {
                    r.written[c] = false;
                    continue;
                }
                // The comparison is with the input of the same frame, so even a pure delay counts
                // as a change.
                if (y != b.in[c][i]) r.identity = false;
                const double a = std::fabs(static_cast<double>(y));
                // Output before the impulse is ignored. The strict comparison keeps the first of
                // several equally strong samples, and so the shortest lag.
                if (at + i >= impulseAt && a > strongest) {
                    strongest = a;
                    r.latency = static_cast<uint32_t>(at + i - impulseAt);
                }
            }
        }
    }
    r.responded = strongest > 0.0;
    return r;
}

// An empty list also gives true, as after a refused Initialize, so the callers look at initialised
// first.
bool AllWritten(const Probe& p) {
    return std::all_of(p.written.begin(), p.written.end(), [](bool w) { return w; });
}

// The way the audio will be run. With monoAsPair set, probe is the result of the two-channel test,
// so the latency belongs to the arrangement really used.
struct RunPlan {
    uint32_t processChannels = 0;  // what the process is initialised for
    bool monoAsPair = false;       // a mono file runs as two identical channels
    Probe probe;
};

// Probes the process with the channel count of the source, tries a pair for a mono source where
// needed, and fails if the process will not initialise or leaves a channel unwritten. A plan that
// is returned therefore has an initialised probe with all its channels written.
RunPlan Plan(const Library& lib, const std::string& name, const std::vector<Setting>& settings,
             const std::string& source, uint32_t channels, uint32_t rate, uint32_t block) {
    RunPlan plan;
    plan.processChannels = channels;
    plan.probe = RunProbe(lib, name, settings, channels, rate, block);
    if (channels == 1) {
        // A process that copies a mono stream through untouched while it changes a stereo
        // one handles only stereo: the file then runs as a pair of identical channels.
        const bool monoWorks = plan.probe.initialised && AllWritten(plan.probe);
        if (!monoWorks || plan.probe.identity) {
            Probe pair = RunProbe(lib, name, settings, 2, rate, block);
            // If mono failed, any working pair is taken. If mono worked but changed nothing, the
            // pair is taken only when it does change the signal, so a process that is neutral in
            // both forms stays mono. When the pair is not taken, the checks below still judge the
            // mono probe.
            if (pair.initialised && AllWritten(pair) && (!monoWorks || !pair.identity)) {
                plan.processChannels = 2;
                plan.monoAsPair = true;
                plan.probe = pair;
            }
        }
    }
    if (!plan.probe.initialised) {
        Fail(kExitFailure,
             "process \"%s\" does not run with %u channel%s at %u Hz (Initialize refused)",
             name.c_str(), channels, channels == 1 ? "" : "s", rate);
    }
    const std::vector<bool>& w = plan.probe.written;
    if (!AllWritten(plan.probe)) {
        // Counts the written channels from the front, up to the first gap. For six channels of
        // which only the first two are written, handled is 2 and the list of silent ones is "2, 3,
        // 4, 5", counted from 0.
        uint32_t handled = 0;
        while (handled < w.size() && w[handled]) ++handled;
        std::string silent;
        for (size_t c = 0; c < w.size(); ++c) {
            if (!w[c]) silent += (silent.empty() ? "" : ", ") + std::to_string(c);
        }
        Fail(kExitFailure,
             "process \"%s\" handles %u channel%s; %s has %u (channel%s %s would come out silent)",
             name.c_str(), handled, handled == 1 ? "" : "s", source.c_str(), channels,
             silent.find(',') != std::string::npos ? "s" : "", silent.c_str());
    }
    return plan;
}

WavSampleFormat ParseFormat(const std::string& v) {
    if (v == "16") return WavSampleFormat::Pcm16;
    if (v == "24") return WavSampleFormat::Pcm24;
    if (v == "32") return WavSampleFormat::Pcm32;
    if (v == "float") return WavSampleFormat::Float32;
    // Fail does not return, so no value is needed after it.
    Fail(kExitUsage, "--format: '%s' is not 16, 24, 32 or float", v.c_str());
}

// Progress on a terminal for inputs longer than this.
constexpr double kProgressSeconds = 5.0;

// Parses the options, plans the run and streams the audio. Options and file names may be mixed
// after the process name; a repeated --rate, --channels or --format replaces the earlier one,
// while settings add up in order. When Fail throws from any step, the locals unwind, which removes
// the temporary output and hands the process back to the library.
int CommandRun(const Library& lib, const std::vector<std::string>& args) {
    // The rfind from position 0 is a test for a leading "--", so an option in the first place is
    // not taken for a process name.
    if (args.empty() || args[0].rfind("--", 0) == 0)
        Fail(kExitUsage, "run needs a process name first\n%s", kUsage);
    const std::string name = args[0];
    std::vector<Setting> settings;
    std::vector<std::string> files;
    // The value -1 stands for "not given". ParseInt admits nothing below 1 for either option, so
    // the tests for >= 0 further down are unambiguous.
    int64_t rate = -1, channels = -1;
    bool align = true, haveFormat = false;
    WavSampleFormat format = WavSampleFormat::Float32;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-align") {
            align = false;
            continue;
        }
        const bool takesValue = a == "--rate" || a == "--channels" || a == "--set" ||
                                a == "--set-enum" || a == "--format";
        if (!takesValue) {
            // The length test lets a lone "-" through as the name for stdin or stdout. Another
            // file name that begins with a dash has to be written with a folder, such as ./-x.wav.
            if (a.size() > 1 && a[0] == '-')
                Fail(kExitUsage, "unknown option %s\n%s", a.c_str(), kUsage);
            files.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) Fail(kExitUsage, "%s needs a value", a.c_str());
        // The next argument is taken as the value whatever it looks like, so a negative number
        // after --rate reaches the range check instead of being called an unknown option.
        const std::string v = args[++i];
        if (a == "--rate") {
            if (!ParseInt(v.c_str(), 1, 0xFFFFFFFFll, &rate))
                Fail(kExitUsage, "--rate: '%s' is not a rate in Hz", v.c_str());
        } else if (a == "--channels") {
            if (!ParseInt(v.c_str(), 1, kMaxSignalChannels, &channels)) {
                Fail(kExitUsage, "--channels: '%s' is not a channel count from 1 to %u", v.c_str(),
                     kMaxSignalChannels);
            }
        } else if (a == "--format") {
            format = ParseFormat(v);
            haveFormat = true;
        } else if (a == "--set") {
            // The value is a plain integer, so the last '=' ends the key.
            const size_t eq = v.rfind('=');
            int64_t value = 0;
            // An '=' in first place would leave an empty key. For "A=B=-90" the split gives the
            // key "A=B" and the value -90.
            if (eq == std::string::npos || eq == 0)
                Fail(kExitUsage, "--set needs KEY=INT, not '%s'", v.c_str());
            if (!ParseInt(v.c_str() + eq + 1, INT32_MIN, INT32_MAX, &value)) {
                Fail(kExitUsage, "--set %s: '%s' is not a 32-bit integer", v.substr(0, eq).c_str(),
                     v.c_str() + eq + 1);
            }
            // The cast loses nothing, since ParseInt has already limited the value to 32 bits.
            settings.push_back({false, v.substr(0, eq), static_cast<int32_t>(value), ""});
        } else {
            // Here the first '=' ends the key, so an entry may contain the sign: "K=a=b" sets K to
            // "a=b".
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0)
                Fail(kExitUsage, "--set-enum needs KEY=ENTRY, not '%s'", v.c_str());
            settings.push_back({true, v.substr(0, eq), 0, v.substr(eq + 1)});
        }
    }
    if (files.empty() || files.size() > 2)
        Fail(kExitUsage, "run takes [IN.wav] OUT.wav\n%s", kUsage);
    const bool fromFile = files.size() == 2;
    // Refused rather than ignored, so that nobody expects a file to be resampled or remixed by
    // these options.
    if (fromFile && (rate >= 0 || channels >= 0)) {
        Fail(kExitUsage,
             "--rate and --channels apply to the built-in signal; a WAV file brings its own");
    }
    const std::string outPath = files.back();
    // Must come before the output is opened, because a path that is written directly is truncated
    // at that moment. Standard streams are left out: "-" for both names two different streams,
    // although the texts are equal.
    if (fromFile && !IsStdio(files[0]) && !IsStdio(outPath) && SameFile(files[0], outPath)) {
        Fail(kExitUsage, "%s is both the input and the output: give another output path",
             outPath.c_str());
    }

    // Everything that can be checked without the audio is checked before the audio is read.
    OutputFile output(outPath);
    Process p = Create(lib, name);
    const std::vector<DescriptorRow> published = Descriptors(p.get());
    // Checked on the rows as they stand before Initialize; the process itself is not changed here.
    for (const Setting& s : settings) CheckSetting(published, s);

    const std::string source =
        fromFile ? (IsStdio(files[0]) ? "stdin" : files[0]) : "the built-in signal";
    WavAudio in = fromFile ? ReadInput(files[0])
                           : BuiltInSignal(rate >= 0 ? static_cast<uint32_t>(rate) : kDefaultRate,
                                           channels >= 0 ? static_cast<uint32_t>(channels)
                                                         : kDefaultChannels);
    const uint32_t nch = in.channelCount();
    const size_t frames = in.frameCount();

    const uint32_t inFrames = p->GetInputFrames();
    const uint32_t outFrames = p->GetOutputFrames();
    // An output count of 0 passes as "same as the input". A process with 480 frames in and 480 out
    // passes too, while 480 in and 160 out is refused, because the loop below uses one block size
    // for both sides.
    if (outFrames != 0 && outFrames != inFrames) {
        Fail(kExitFailure,
             "process \"%s\" turns %u input frames into %u output frames; this host runs only "
             "processes "
             "that keep the frame count",
             name.c_str(), inFrames, outFrames);
    }
    const uint32_t block = inFrames != 0 ? inFrames : kAnyBlockFrames;
    Report("%s: %s, %u channel%s, %u Hz, %llu frames (%.2f s) in blocks of %u%s\n", name.c_str(),
           source.c_str(), nch, nch == 1 ? "" : "s", in.sampleRate,
           static_cast<unsigned long long>(frames), static_cast<double>(frames) / in.sampleRate,
           block, in.streamed ? " (streamed header: read to the end)" : "");
    const RunPlan plan = Plan(lib, name, settings, source, nch, in.sampleRate, block);
    const uint32_t pch = plan.processChannels;
    if (plan.monoAsPair) {
        Report(
            "mono input: the process handles only stereo, so it runs on two identical channels and "
            "the mean of "
            "its two outputs is written as mono\n");
    }

    // Uses the plan's channel count, which is 2 for a mono file run as a pair, not the count of
    // the file.
    if (!p->Initialize(pch, in.sampleRate)) {
        Fail(kExitFailure,
             "process \"%s\" does not run with %u channels at %u Hz (Initialize refused)",
             name.c_str(), pch, in.sampleRate);
    }
    // Fetched again so that Apply works with the rows the process shows after Initialize. The
    // settings follow Initialize for the same reason as in the probe: values it sets itself would
    // otherwise replace them.
    const std::vector<DescriptorRow> rows = Descriptors(p.get());
    for (const Setting& s : settings) Apply(p.get(), name, rows, s);

    const uint32_t latency = plan.probe.responded ? plan.probe.latency : 0;
    if (plan.probe.responded) {
        Report(
            "latency: %u samples (%.3f ms), measured with an impulse through a second instance\n",
            latency, 1000.0 * latency / in.sampleRate);
    } else {
        Report("latency: not measured (an impulse gave no output); taken as 0\n");
    }
    Report(align ? "aligned: the leading %u samples of latency are dropped; the output has the "
                   "input's length\n"
                 : "not aligned: the output keeps %u samples of latency at its start and runs that "
                   "much longer\n",
           latency);

    // The process runs past the end of the input on silence until the response to the last
    // input sample has come out.
    const uint64_t produced = static_cast<uint64_t>(frames) + latency;
    // Take 1000 input frames and a latency of 100. The process must deliver 1100 frames; aligned,
    // the first 100 are skipped and 1000 are kept, otherwise all 1100 are. In blocks of 256 that
    // takes five calls.
    const uint64_t skip = align ? latency : 0;
    WavAudio out;
    out.sampleRate = in.sampleRate;
    out.format = haveFormat ? format : in.format;
    out.extensible = in.extensible;
    // Sized exactly in advance, since the loop stores by index. The count is that of the source,
    // so a mono file run as a pair still gets a single output channel.
    out.channels.assign(nch, std::vector<float>(static_cast<size_t>(produced - skip)));
    Buffers b(pch, block);
    // Progress is drawn only on a terminal, because its carriage returns would clutter a log file.
    const bool progress =
        StderrIsTerminal() && static_cast<double>(frames) > kProgressSeconds * in.sampleRate;
    int shown = -1;
    for (uint64_t at = 0; at < produced; at += block) {
        for (uint32_t c = 0; c < pch; ++c) {
            // Both channels of a pair read the single channel of the mono file.
            const std::vector<float>& src = in.channels[plan.monoAsPair ? 0 : c];
            // The process is handed a full block each time, so frames past the end of the input
            // are filled with silence, in the last partial block as well as in the tail.
            for (uint32_t i = 0; i < block; ++i)
                b.in[c][i] = at + i < frames ? src[static_cast<size_t>(at + i)] : 0.0f;
            // Cleared so that a sample the process might leave unwritten comes out as silence
            // instead of repeating the previous block.
            std::fill(b.out[c].begin(), b.out[c].end(), 0.0f);
        }
        if (!p->Process(&b.inList[0], &b.outList[0], block, nullptr)) {
            Fail(kExitFailure, "%s", BlockRefusal(name, b, at, in.sampleRate).c_str());
        }
        for (uint32_t i = 0; i < block; ++i) {
            const uint64_t t = at + i;
            // Drops the leading latency and whatever the last block holds beyond the wanted
            // length. With a skip of 100, stream frame 100 lands at output position 0.
            if (t < skip || t >= produced) continue;
            const size_t o = static_cast<size_t>(t - skip);
            if (plan.monoAsPair) {
                out.channels[0][o] = 0.5f * (b.out[0][i] + b.out[1][i]);
            } else {
                for (uint32_t c = 0; c < nch; ++c) out.channels[c][o] = b.out[c][i];
            }
        }
        if (progress) {
            // The last block can reach past the end and give more than 100, for example 116 for
            // 1280 of 1100 frames. Such a value is not shown, and an unchanged one is not drawn
            // again.
            const int percent = static_cast<int>(100 * (at + block) / produced);
            if (percent != shown && percent <= 100) {
                shown = percent;
                Report("\rprocessing: %3d%%", percent);
            }
        }
    }
    // Overwrites the progress text with 20 blanks; its longest form, "processing: 100%", has 16
    // characters.
    if (progress) Report("\r%20s\r", "");

    WavWriteStats stats;
    // The finished file appears under its final name only in this call, after the last block has
    // been processed.
    output.Write(out, &stats);
    Report("wrote %s (%s%s, %llu frames)\n", output.Name(), wav_FormatName(out.format),
           out.extensible || nch > 2 ? ", extensible" : "",
           static_cast<unsigned long long>(out.frameCount()));
    if (stats.clipped > 0) {
        Report("clipped: %llu samples beyond full scale were clamped to it in the %s output\n",
               static_cast<unsigned long long>(stats.clipped), wav_FormatName(out.format));
    }
    if (stats.nanSilenced > 0) {
        Report("NaN: %llu samples were written as silence in the %s output\n",
               static_cast<unsigned long long>(stats.nanSilenced), wav_FormatName(out.format));
    }
    PrintLevels(in, out);
    return 0;
}

// Separates the general options from the command and its arguments. They are recognised anywhere
// on the line, so --help after a command prints the usage and returns 0 before a library is
// loaded.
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
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", kVersion);
            return 0;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.empty()) Fail(kExitUsage, "no command\n%s", kUsage);
    const std::string command = args[0];
    args.erase(args.begin());
    // Unknown commands and wrong argument counts are caught before the library is opened, so a
    // typing mistake gives status 2 even when the library cannot be found.
    if (command != "list" && command != "params" && command != "run") {
        Fail(kExitUsage, "unknown command '%s'\n%s", command.c_str(), kUsage);
    }
    if (command == "list" && !args.empty()) Fail(kExitUsage, "list takes no arguments");
    if (command == "params" && args.size() != 1) Fail(kExitUsage, "params takes one process name");

    // Lives until the command has returned. The processes are locals of the commands, so they are
    // destroyed before the library closes.
    Library lib(libPath);
    if (command == "list") return CommandList(lib);
    if (command == "params") return CommandParams(lib, args[0]);
    return CommandRun(lib, args);
}

}  // namespace

// Catches outside Main, so its locals are already gone when the message is printed: the temporary
// output has been removed and the library closed.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const HostError& e) {
        // Flushed first so that text already written to stdout comes before the error when both go
        // to the same place.
        std::fflush(stdout);
        // Trailing line breaks are trimmed from a copy, because the format below adds the one that
        // ends the message.
        std::string text = e.message;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        std::fprintf(stderr, "fxhost: %s\n", text.c_str());
        return e.status;
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        // A fixed text, so reporting the shortage does not need a string to be built.
        std::fprintf(stderr, "fxhost: out of memory\n");
        return kExitFailure;
    }
}
