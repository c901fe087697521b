// L1-norm scaling of cascades and quantisation into fixed-point coefficient sets.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/design/design_butterworth.h"

namespace {

constexpr int32_t kChunk = 128;
constexpr int32_t kFirstPasses = 10;      // the impulse pass and nine zero-input passes
constexpr double kDecayedSum = 1.28e-10;  // a chunk of the last section this quiet ends it

// Rounds half away from zero and saturates to W bits; the product is formed in single
// precision like the coefficient itself.
int32_t QuantizeWord(float c, int32_t shift, int32_t bits) {
    const float p = c * std::ldexp(1.0f, bits - shift);
    double v = c >= 0.0f ? static_cast<double>(p) + 0.5 : static_cast<double>(p) - 0.5;
    const double hi = std::ldexp(1.0, bits - 1) - 1.0;
    const double lo = -std::ldexp(1.0, bits - 1);
    if (v > hi) v = hi;
    if (v < lo) v = lo;
    if (v != v) v = 0.0;  // a NaN coefficient has no word; 0 keeps the conversion defined
    return static_cast<int32_t>(v);
}

template <typename Word>
void Store(void* set, int32_t index, int32_t value) {
    const Word w = static_cast<Word>(value);
    std::memcpy(static_cast<unsigned char*>(set) + sizeof(Word) * index, &w, sizeof(Word));
}

template <typename Word>
void Quantize(const float* cascade, int32_t order, void* out, int32_t bits) {
    if (order < 1) return;
    const int32_t S = (order + 1) / 2;
    int32_t w = 0;
    for (int32_t i = 0; i < S; ++i) {
        const float* c = cascade + 5 * i;
        float m = 0.0f;
        for (int32_t j = 0; j < 5; ++j) m = std::fmax(m, std::fabs(c[j]));
        const int32_t shift = design_IntegerBits(m);
        Store<Word>(out, w++, shift);
        for (int32_t j = 0; j < 5; ++j) Store<Word>(out, w++, QuantizeWord(c[j], shift, bits));
    }
    const float g = cascade[5 * S];
    const int32_t shift = design_IntegerBits(std::fabs(g));
    Store<Word>(out, w++, shift);
    Store<Word>(out, w, QuantizeWord(g, shift, bits));
}

int16_t Saturate16(int32_t v) {
    return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v));
}

}  // namespace

int32_t design_FixedWord(const void* set, int32_t bits, int32_t index) {
    if (bits == 16) {
        int16_t w;
        std::memcpy(&w, static_cast<const unsigned char*>(set) + 2 * index, 2);
        return w;
    }
    int32_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(set) + 4 * index, 4);
    return w;
}

int32_t design_IntegerBits(float c) {
    if (c == 0.0f) return 0;
    const float v = std::log10(std::fabs(c)) / std::log10(2.0f) + 1.0f;
    if (v != v) return 0;
    if (v > 1000.0f) return 1000;  // infinity: any count is too small, keep it defined
    int32_t r = static_cast<int32_t>(std::ceil(v));
    // +2^k does not fit in k + 1 signed bits; -2^k does.
    if (v == std::ceil(v) && c > 0.0f) ++r;
    return r > 0 ? r : 0;
}

void design_QuantizeFixed16(const float* cascade, int32_t order, void* out) {
    Quantize<int16_t>(cascade, order, out, 16);
}

void design_QuantizeFixed24(const float* cascade, int32_t order, void* out) {
    Quantize<int32_t>(cascade, order, out, 24);
}

void design_QuantizeFixed32(const float* cascade, int32_t order, void* out) {
    Quantize<int32_t>(cascade, order, out, 32);
}

void design_FixNumerators16(void* set, int32_t section, int32_t tie) {
    const int32_t q0 = design_FixedWord(set, 16, 6 * section + 1);
    if (tie == DESIGN_TIE_LOWPASS) {
        Store<int16_t>(set, 6 * section + 2, Saturate16(2 * q0));
    } else if (tie == DESIGN_TIE_HIGHPASS) {
        Store<int16_t>(set, 6 * section + 2, Saturate16(-2 * q0));
    } else if (tie == DESIGN_TIE_BANDPASS) {
        Store<int16_t>(set, 6 * section + 2, 0);
        Store<int16_t>(set, 6 * section + 3, Saturate16(-q0));
    }
}

void design_RunSectionChunk(const float* section, float* state, float* chunk, float* traceS0,
                            float* traceS1) {
    const float b0 = section[0], b1 = section[1], b2 = section[2];
    const float c3 = section[3], c4 = section[4];
    float s0 = state[0], s1 = state[1];
    for (int32_t n = 0; n < kChunk; ++n) {
        const float x = chunk[n];
        const float y = b0 * x + s0;
        chunk[n] = y;
        s0 = (b1 * x + s1) + c3 * y;
        s1 = c4 * y + b2 * x;
        traceS0[n] = s0;
        traceS1[n] = s1;
    }
    state[0] = s0;
    state[1] = s1;
}

float design_AbsSum128(const float* x) {
    float sum = 0.0f;
    for (int32_t n = 0; n < kChunk; ++n) sum += std::fabs(x[n]);
    return sum;
}

void design_ScaleSectionNumerators(float* cascade, int32_t sections, const float* norms) {
    float prev = 1.0f;
    for (int32_t i = 0; i < sections; ++i) {
        // A zero norm means the partial cascade is silent: there is nothing to scale, and
        // dividing by it would turn the remaining coefficients into NaN or infinity.
        if (!(norms[i] > 0.0f)) continue;
        const float r = norms[i] / prev;
        float* c = cascade + 5 * i;
        c[0] /= r;
        c[1] /= r;
        c[2] /= r;
        prev = norms[i];
    }
}

void design_ScaleCascadeL1(float* cascade, int32_t sections, void* scratch) {
    if (sections <= 0 || cascade == nullptr || scratch == nullptr) return;
    const int32_t S = sections;
    float* state = static_cast<float*>(scratch);
    float* chunk = state + 2 * S;
    float* trace0 = chunk + kChunk;
    float* trace1 = trace0 + kChunk;
    float* acc = trace1 + kChunk;  // S triples {output, s0, s1}

    for (int32_t i = 0; i < 2 * S; ++i) state[i] = 0.0f;
    for (int32_t i = 0; i < 3 * S; ++i) acc[i] = 0.0f;

    for (int32_t pass = 0; pass < DESIGN_L1_MAX_PASSES; ++pass) {
        for (int32_t n = 0; n < kChunk; ++n) chunk[n] = 0.0f;
        if (pass == 0) chunk[0] = 1.0f;
        for (int32_t i = 0; i < S; ++i) {
            design_RunSectionChunk(cascade + 5 * i, state + 2 * i, chunk, trace0, trace1);
            acc[3 * i + 0] += design_AbsSum128(chunk);
            acc[3 * i + 1] += design_AbsSum128(trace0);
            acc[3 * i + 2] += design_AbsSum128(trace1);
        }
        if (pass < kFirstPasses) continue;
        const double tail = design_AbsSum128(chunk);
        if (tail <= kDecayedSum || !std::isfinite(tail)) break;
    }

    // The largest of each section's three norms; the accumulators' first word takes it.
    for (int32_t i = 0; i < S; ++i) {
        float m = acc[3 * i];
        if (acc[3 * i + 1] > m) m = acc[3 * i + 1];
        if (acc[3 * i + 2] > m) m = acc[3 * i + 2];
        acc[i] = m;
    }
    design_ScaleSectionNumerators(cascade, S, acc);
    cascade[5 * S] = acc[S - 1];
}
