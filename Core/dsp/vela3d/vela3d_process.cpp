// The flagship chain: block processing and the per-rate setups.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_lanes.h"
#include "dsp/vela3d/vela3d.h"

namespace {

// Disabled chain: the leveller's and the limiter's disabled paths keep the processing path's
// delay; the master volume follows its own settings. The enables the path borrows are given
// back whatever a stage returns.
int32_t ProcessBypass(vela3d_State* s, const orv_ChannelSet* io, int32_t n, float* ws) {
    evnhd_State* lev = s->leveller;
    hardlimiter_State* lim = s->limiter;
    const uint32_t levEnable = lev->head.enable;
    const uint32_t limEnable = lim->head.enable;
    const float limBypass = lim->head.bypassGain;
    const bool useBypass = s->bypassGain >= 0.0f && s->bypassGain <= 1.0f;

    lev->head.enable = 0;
    lim->head.enable = 0;
    if (useBypass) lim->head.bypassGain = s->bypassGain;
    int32_t status = evnhd_Process(lev, io, io, n, ws);
    if (status == ORV_OK) {
        mvol_Process(s->volume, io, static_cast<uint32_t>(n));
        status = hardlimiter_Process(lim, io, io, n, ws);
    }
    lev->head.enable = levEnable;
    lim->head.enable = limEnable;
    if (useBypass) lim->head.bypassGain = limBypass;
    return status;
}

int32_t ProcessTechnology(vela3d_State* s, const orv_ChannelSet* io, int32_t n, float* ws) {
    switch (s->mainTech) {
        case VELA3D_TECH_NONE:
            return ORV_OK;
        case VELA3D_TECH_KIXHDX: {
            if (n % KIXHDX_BLOCK != 0) return ORV_ERR_RANGE;
            int32_t status = ORV_OK;
            for (int32_t at = 0; at < n; at += KIXHDX_BLOCK) {
                const orv_ChannelSet slice = {io->L + at, io->R + at};
                status = kixhdx_Process(s->kixhdx, &slice, ws);
            }
            return status;
        }
        case VELA3D_TECH_ABHD:
        case VELA3D_TECH_MV3D:
        case VELA3D_TECH_LVHD:
            return mv3d_Process(s->mv3d, io, io, static_cast<uint32_t>(n), ws);
        case VELA3D_TECH_RXHP:
            return rxhp_Process(s->rxhp, io, n, ws);
        default:
            return ORV_ERR_UNSUPPORTED;
    }
}

}  // namespace

int32_t vela3d_Process(vela3d_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                       int32_t n, void* workspace) {
    if (s == nullptr || in == nullptr || out == nullptr || in->L == nullptr || in->R == nullptr ||
        out->L == nullptr || out->R == nullptr || workspace == nullptr) {
        return ORV_ERR_RANGE;
    }
    // Every stage after the leveller reads tables only a per-rate setup installs, and the
    // leveller and limiter cannot work on blocks shorter than their look-ahead.
    if (s->rateReady == 0) return ORV_ERR_UNSUPPORTED;
    if (n < VELA3D_MIN_BLOCK) return ORV_ERR_RANGE;

    float* ws = static_cast<float*>(workspace);
    if (out->L != in->L) std::memmove(out->L, in->L, sizeof(float) * static_cast<size_t>(n));
    if (out->R != in->R) std::memmove(out->R, in->R, sizeof(float) * static_cast<size_t>(n));
    const orv_ChannelSet io = {out->L, out->R};

    if (s->enable == 0) return ProcessBypass(s, &io, n, ws);

    int32_t status = evnhd_Process(s->leveller, &io, &io, n, ws);
    if (status != ORV_OK) return status;
    if (s->headroomGain != 1.0f) {
        common_ScaleFloats(io.L, n, s->headroomGain);
        common_ScaleFloats(io.R, n, s->headroomGain);
    }
    status = voxa_Process(s->dialogue, &io, &io, n, workspace);
    if (status != ORV_OK) return status;

    status = ProcessTechnology(s, &io, n, ws);
    if (status != ORV_OK) return status;

    {
        common_IirCascade* const hpf[2] = {s->hpfL, s->hpfR};
        float* const x[2] = {io.L, io.R};
        common_RunCascades(hpf, x, 2, n);
    }

    status = geq_Process(s->geqL, io.L, n, workspace);
    if (status != ORV_OK) return status;
    status = geq_Process(s->geqR, io.R, n, workspace);
    if (status != ORV_OK) return status;

    status = basstreble_Process(s->tone, &io, static_cast<uint32_t>(n));
    if (status != ORV_OK) return status;

    {
        // An equaliser with a FIR filters into the workspace and the result is copied back;
        // one without works in place, which gives the same samples without the two copies.
        float* scratch = static_cast<float*>(orv_AlignPtr8(workspace));
        aeq_State* const aeq[2] = {s->aeqL, s->aeqR};
        float* const x[2] = {io.L, io.R};
        auto hasFir = [](const aeq_State* a) { return a->head.enable != 0 && a->firTaps >= 2; };
        float* const y[2] = {hasFir(aeq[0]) ? scratch : x[0], hasFir(aeq[1]) ? scratch + n : x[1]};
        int32_t done = 0;
        status = aeq_ProcessPair(aeq, x, y, static_cast<uint32_t>(n), &done);
        for (int32_t c = 0; c < done; ++c) {
            if (y[c] != x[c]) std::memcpy(x[c], y[c], sizeof(float) * static_cast<size_t>(n));
        }
        if (status != ORV_OK) return status;
    }

    mvol_Process(s->volume, &io, static_cast<uint32_t>(n));
    if (s->masterVolumeFlag != 0) {
        // The part of the volume's boost it could not apply without clipping is made up by
        // the limiter's automatic gain instead.
        const float b = s->volume->excessBoost;
        if (b >= 1.0f && b <= 32.0f) s->limiter->boost = b;
    }

    // The clamp to full scale runs inside the limiter's first pass over the block.
    return hardlimiter_ProcessClamped(s->limiter, &io, &io, n, ws, 1.0f);
}

// ---- Per-rate setups ----------------------------------------------------------------------

namespace {

struct RateSetups {
    int32_t rate;
    int32_t (*mv3d)(mv3d_State*);
    int32_t (*rxhp)(rxhp_State*);
    int32_t (*geq)(geq_State*);
    int32_t (*tone)(basstreble_State*);
    int32_t (*kixhdx)(kixhdx_State*, const kixhdx_RateConfig*);
};

constexpr RateSetups k48 = {48000,
                            mv3d_SetSampleRate48k,
                            rxhp_SetSampleRate48k,
                            geq_SetSampleRate48k,
                            basstreble_SetSampleRate48k,
                            kixhdx_SetSampleRate48k};
constexpr RateSetups k44 = {44100,
                            mv3d_SetSampleRate44k,
                            rxhp_SetSampleRate44k,
                            geq_SetSampleRate44k,
                            basstreble_SetSampleRate44k,
                            kixhdx_SetSampleRate44k};
constexpr RateSetups k32 = {32000,
                            mv3d_SetSampleRate32k,
                            rxhp_SetSampleRate32k,
                            geq_SetSampleRate32k,
                            basstreble_SetSampleRate32k,
                            kixhdx_SetSampleRate32k};

int32_t SetSampleRate(vela3d_State* s, const RateSetups& r, const vela3d_RateConfig* cfg) {
    if (s == nullptr) return ORV_ERR_RANGE;

    // 1. The designs to install: the record's groups where it has them, else the rate's own.
    const bool customHpf = cfg != nullptr && cfg->customHpf != 0;
    const int32_t hpfOrder = customHpf ? cfg->hpfOrder : VELA3D_BUILTIN_HPF_ORDER;
    const float* hpfCoefs = customHpf ? cfg->hpfCoefs : vela3d_BuiltInHpf(r.rate);
    aeq_CoefSet aeqLeft;
    aeq_CoefSet aeqRight;
    if (cfg != nullptr && cfg->customAeq != 0) {
        aeqLeft = cfg->aeqLeft;
        aeqRight = cfg->aeqRight;
    } else {
        aeq_GetBuiltInCoefSet(&aeqLeft);
        aeqRight = aeqLeft;
    }
    const kixhdx_RateConfig* kix =
        cfg != nullptr && cfg->customKixhdx != 0 ? &cfg->kixhdx : nullptr;
    if (hpfOrder > s->hpfMaxOrder) return ORV_ERR_UNSUPPORTED;

    s->rateReady = 0;

    // 2-4. Leveller, dialogue, MV3D with its core; these take any supported rate.
    evnhd_SetSampleRate(s->leveller, r.rate);
    voxa_SetSampleRate(s->dialogue, r.rate);
    r.mv3d(s->mv3d);

    // 5-8. RXHP, GEQs, high-pass cascades, AEQs: the first failure skips the rest.
    int32_t status = r.rxhp(s->rxhp);
    if (status == ORV_OK) status = r.geq(s->geqL);
    if (status == ORV_OK) status = r.geq(s->geqR);
    if (status == ORV_OK) {
        if (hpfOrder < 1) {
            status = ORV_ERR_RANGE;
        } else {
            status = common_SetCascadeCoefs(s->hpfL, hpfOrder, hpfCoefs);
            if (status == ORV_OK) status = common_SetCascadeCoefs(s->hpfR, hpfOrder, hpfCoefs);
        }
    }
    if (status == ORV_OK) status = aeq_SetCoefs(s->aeqL, &aeqLeft);
    if (status == ORV_OK) status = aeq_SetCoefs(s->aeqR, &aeqRight);

    // 9. The tone control's tables, whatever happened above; its recorded steps are resolved
    // against the new tables.
    r.tone(s->tone);

    if (status != ORV_OK) return status;
    vela3d_CoefsChanged(s);
    s->rateReady = 1;
    // 10. KIXHDX refuses its own blocks until a setup of it succeeds.
    return r.kixhdx(s->kixhdx, kix);
}

}  // namespace

int32_t vela3d_SetSampleRate48k(vela3d_State* s, const vela3d_RateConfig* config) {
    return SetSampleRate(s, k48, config);
}

int32_t vela3d_SetSampleRate44k(vela3d_State* s, const vela3d_RateConfig* config) {
    return SetSampleRate(s, k44, config);
}

int32_t vela3d_SetSampleRate32k(vela3d_State* s, const vela3d_RateConfig* config) {
    return SetSampleRate(s, k32, config);
}
