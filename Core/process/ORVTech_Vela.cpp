// ORVTech_Vela, the flagship process "ORV Vela": creation, state copy and block processing.
#include "process/ORVTech_Vela.h"

#include <cstring>
#include <memory>

#include "utility/vela/ORVVela3DUtility.h"

namespace {
// Hands out a process only under its exact name and with a ready chain. Each object owns its
// utility, lends the base a pointer to it, and copies adaptive state from another process through
// a local block.
constexpr const char kName[] = "ORV Vela";
}  // namespace

const char* ORVTech_Vela::Name() {
    return kName;
}

bool ORVTech_Vela::Create(const char* name, IORVDSP** out) {
    *out = nullptr;
    if (name == nullptr || std::strcmp(name, kName) != 0) return false;
    std::unique_ptr<ORVTech_Vela> p(new ORVTech_Vela());
    if (!p->utility_.Ready()) return false;
    *out = p.release();
    return *out != nullptr;
}

ORVTech_Vela::ORVTech_Vela() {
    // Done in the body because utility_ is constructed only after the base.
    SetUtility(&utility_);
}

ORVTech_Vela::~ORVTech_Vela() = default;

bool ORVTech_Vela::CopyStateFrom(IORVDSP* other) {
    ORVTech_Vela* from = dynamic_cast<ORVTech_Vela*>(other);
    if (from == nullptr) return false;
    ORVVela3DAdaptiveState block{};
    from->utility_.GetAdaptiveState(&block);
    utility_.SetAdaptiveState(&block);
    return true;
}
