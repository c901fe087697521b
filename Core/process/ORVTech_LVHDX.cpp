// The extended bass process: its factory, construction and the copying of adaptive state.
#include "process/ORVTech_LVHDX.h"

#include <cstring>
#include <memory>

#include "dsp/common/orv_types.h"

namespace {
constexpr const char kName[] = "ORV Lowvo HDX";
}  // namespace

const char* ORVTech_LVHDX::Name() {
    return kName;
}

bool ORVTech_LVHDX::Create(const char* name, IORVDSP** out) {
    *out = nullptr;
    if (name == nullptr || std::strcmp(name, kName) != 0) return false;
    std::unique_ptr<ORVTech_LVHDX> p(new ORVTech_LVHDX());
    if (!p->utility_.Ready()) return false;
    *out = p.release();
    return *out != nullptr;
}

ORVTech_LVHDX::ORVTech_LVHDX() {
    SetUtility(&utility_);
}

ORVTech_LVHDX::~ORVTech_LVHDX() = default;

bool ORVTech_LVHDX::CopyStateFrom(IORVDSP* other) {
    ORVTech_LVHDX* from = dynamic_cast<ORVTech_LVHDX*>(other);
    if (from == nullptr) return false;
    if (from == this) return true;
    // The block has one fixed size, so it lives here rather than on the heap.
    alignas(8) uint8_t block[ORV_LVHDX_ADAPTIVE_STATE_BYTES] = {};
    uint32_t size = sizeof block;
    if (from->utility_.GetAdaptiveState(block, &size) != ORV_OK) return false;
    return utility_.SetAdaptiveState(block, sizeof block) == ORV_OK;
}
