// Butterworth low- and high-pass cascades and their fixed-point entry points.
#include "dsp/design/design_butterworth.h"

#include <cmath>
#include <cstdint>

#include "dsp/common/orv_alloc.h"

namespace {

constexpr float kPi = 3.1415927f;

enum class Kind { Lowpass, Highpass };

// Order 3 writes one first-order section, one second-order section and the gain, 11 floats in all.
int32_t Butterworth(Kind kind, float fc, int32_t order, int32_t fs, float* out) {
    if (out == nullptr || order < 0) return ORV_ERR_RANGE;
    // The quotient truncates, so a rate of 44101 refuses 22050 Hz.
    if (fc >= static_cast<float>(fs / 2)) return ORV_ERR_RANGE;
    // K is the prewarped corner: a quarter of the rate gives K = 1.
    const float K = std::tan(fc * kPi / static_cast<float>(fs));

    float* sec = out;
    // The first-order section still fills five floats, with zeros in the unused places, so section
    // i starts at 5 * i for any order.
    if (order % 2 != 0) {
        const float n = K + 1.0f;
        if (kind == Kind::Lowpass) {
            sec[0] = K / n;
            sec[1] = K / n;
        } else {
            sec[0] = 1.0f / n;
            sec[1] = -1.0f / n;
        }
        sec[2] = 0.0f;
        sec[3] = -(K - 1.0f) / n;
        sec[4] = 0.0f;
        sec += 5;
    }
    const float K2 = K * K;
    for (int32_t k = 1; k <= order / 2; ++k) {
        const float theta =
            static_cast<float>(order + 2 * k - 1) * kPi / static_cast<float>(2 * order);
        // theta lies between pi / 2 and pi, so u is negative and d stays positive for a
        // non-negative K. Order 2 has one angle, 3 pi / 4, with u = -0.7071; at K = 1 the low-pass
        // b0 is then 1 / 3.4142 = 0.2929.
        const float u = std::cos(theta);
        const float d = (1.0f - 2.0f * u * K) + K2;
        if (kind == Kind::Lowpass) {
            sec[0] = K2 / d;
            sec[1] = 2.0f * K2 / d;
            sec[2] = K2 / d;
        } else {
            sec[0] = 1.0f / d;
            sec[1] = -2.0f / d;
            sec[2] = 1.0f / d;
        }
        sec[3] = -(2.0f * K2 - 2.0f) / d;
        sec[4] = -((2.0f * u * K + 1.0f) + K2) / d;
        sec += 5;
    }
    *sec = 1.0f;
    return ORV_OK;
}

using Quantizer = void (*)(const float*, int32_t, void*);

int32_t HpfLpfFixed(float fc, int32_t order, int32_t fs, int32_t type, void* out, void* work,
                    Quantizer quantize, bool tie16) {
    if (type != 0 && type != 1) return ORV_ERR_RANGE;
    // A set needs at least one section: order 0 would report success with nothing written.
    if (order < 1 || out == nullptr || work == nullptr) return ORV_ERR_RANGE;
    // Rounding up counts the first-order section: orders 3 and 4 both need two sections.
    const int32_t S = (order + 1) / 2;
    float* cascade = static_cast<float*>(orv_AlignPtr8(work));

    const int32_t status = type == 0 ? design_ButterworthLowpass(fc, order, fs, cascade)
                                     : design_ButterworthHighpass(fc, order, fs, cascade);
    if (status != ORV_OK) return status;
    // The scratch starts just past the final gain at cascade[5 * S]. Scaling must precede
    // quantising, since each section's shift is taken from its largest scaled coefficient.
    design_ScaleCascadeL1(cascade, S, cascade + 5 * S + 1);
    quantize(cascade, order, out);
    if (tie16) {
        // The first-order section of an odd order has no b1 = +-2 * b0 relation.
        for (int32_t i = order % 2; i < S; ++i) {
            // The tie works on stored words, so it has to follow quantize. For a low-pass b0 of
            // 100.4 units, separate rounding gives q0 = 100 and q1 = 201; the tie makes q1 200.
            design_FixNumerators16(out, i, type == 0 ? DESIGN_TIE_LOWPASS : DESIGN_TIE_HIGHPASS);
        }
    }
    return ORV_OK;
}

}  // namespace

int32_t design_ButterworthLowpass(float fc, int32_t order, int32_t fs, float* out) {
    return Butterworth(Kind::Lowpass, fc, order, fs, out);
}

int32_t design_ButterworthHighpass(float fc, int32_t order, int32_t fs, float* out) {
    return Butterworth(Kind::Highpass, fc, order, fs, out);
}

int32_t design_HpfLpfFixed16(float fc, int32_t order, int32_t fs, int32_t type, void* out,
                             void* work) {
    return HpfLpfFixed(fc, order, fs, type, out, work, design_QuantizeFixed16, true);
}

// Without the tie, q1 is rounded on its own and can differ from twice q0 by one unit.
int32_t design_HpfLpfFixed24(float fc, int32_t order, int32_t fs, int32_t type, void* out,
                             void* work) {
    return HpfLpfFixed(fc, order, fs, type, out, work, design_QuantizeFixed24, false);
}

int32_t design_HpfLpfFixed32(float fc, int32_t order, int32_t fs, int32_t type, void* out,
                             void* work) {
    return HpfLpfFixed(fc, order, fs, type, out, work, design_QuantizeFixed32, false);
}
