// orv_mvol's volume curve and cosine-law balance tables.
#include <cmath>

#include "dsp/mvol/mvol.h"

namespace {

// The volume curve as tuned by ear: about -69 dB at step 1, -38 dB at 20, -20 dB at 40,
// -12 dB at 60, -6 dB at 80, -3 dB at 90 and unity at 100.
const float kVolume[mvol_VolumeSteps] = {
    0.0f,      0.000352f, 0.000443f, 0.000562f, 0.000717f, 0.000916f, 0.001168f, 0.001482f,
    0.001862f, 0.00231f,  0.002819f, 0.003355f, 0.003956f, 0.004629f, 0.005383f, 0.006228f,
    0.007181f, 0.008262f, 0.009497f, 0.010924f, 0.012589f, 0.014556f, 0.016872f, 0.019574f,
    0.022693f, 0.026247f, 0.030238f, 0.03464f,  0.039399f, 0.044416f, 0.049551f, 0.054672f,
    0.059743f, 0.064739f, 0.069655f, 0.07451f,  0.079342f, 0.084211f, 0.089201f, 0.094419f,
    0.1f,      0.105743f, 0.111357f, 0.116873f, 0.122337f, 0.127808f, 0.133364f, 0.139093f,
    0.145104f, 0.151521f, 0.158489f, 0.166045f, 0.174101f, 0.182631f, 0.191602f, 0.200967f,
    0.210669f, 0.220635f, 0.230781f, 0.241004f, 0.251189f, 0.26123f,  0.271141f, 0.280975f,
    0.290796f, 0.300683f, 0.310729f, 0.321038f, 0.331729f, 0.342937f, 0.354813f, 0.367296f,
    0.380223f, 0.393609f, 0.407468f, 0.421818f, 0.436673f, 0.452049f, 0.467964f, 0.484433f,
    0.501476f, 0.519112f, 0.537366f, 0.556258f, 0.575811f, 0.596048f, 0.616993f, 0.63867f,
    0.661104f, 0.684323f, 0.708353f, 0.733791f, 0.761051f, 0.789863f, 0.819902f, 0.850786f,
    0.88207f,  0.913243f, 0.943726f, 0.972878f, 1.0f};

struct BalanceTable {
    float g[mvol_BalanceSteps];
};

// Constant-power pan law over ten steps, cos(k pi / 20), kept to four decimals.
BalanceTable MakeBalance() {
    const double pi = 3.14159265358979323846;
    BalanceTable t{};
    for (uint32_t k = 0; k < mvol_BalanceSteps; ++k)
        t.g[k] = static_cast<float>(std::round(std::cos(k * pi / 20.0) * 1e4) / 1e4);
    return t;
}

}  // namespace

const float* mvol_VolumeTable() {
    return kVolume;
}

const float* mvol_BalanceTable() {
    static const BalanceTable t = MakeBalance();
    return t.g;
}
