// ORVTech_Panora, the process "ORV Panora": the flagship's parameter set under PANORA keys.
#include "process/ORVTech_Panora.h"

#include <cstring>
#include <memory>
#include <string>

#include "process/ORVChannelList.h"
#include "process/ORVStringPool.h"
#include "process/ORVTech_Vela.h"

namespace {

constexpr const char kName[] = "ORV Panora";
constexpr const char kPrefix[] = "PANORA";

ORVStringPool& Pool() {
    static ORVStringPool pool;
    return pool;
}

// "PANORA" and the key from its first '-' on; a key without '-' is left as it is.
std::string Rekey(const char* key) {
    const char* dash = std::strchr(key, '-');
    return dash != nullptr ? std::string(kPrefix) + dash : std::string(key);
}

// Thrown when no flagship process can be set up to read the rows from.
struct TableNotBuilt {};

// Builds the shared table from a temporary flagship process; throws when it cannot.
std::vector<ORVParamDescriptor> BuildTable() {
    std::unique_ptr<ORVTech_Vela> vela(new ORVTech_Vela());
    if (!vela->Vela2().Ready()) throw TableNotBuilt{};
    const ORVParamDescriptor* rows = nullptr;
    const uint32_t n = vela->GetParameterDescriptors(&rows);

    std::vector<ORVParamDescriptor> table;
    table.reserve(n);
    std::vector<size_t> enumStart;
    enumStart.reserve(n);
    // Nothing points into the pool while the table is empty.
    ORVStringPool& pool = Pool();
    pool.Clear();
    try {
        for (uint32_t i = 0; i < n; ++i) {
            const ORVParamDescriptor& r = rows[i];
            if (r.key == nullptr || std::strchr(r.key, '-') == nullptr) continue;
            ORVParamDescriptor row = r;
            row.key = pool.Intern(Rekey(r.key).c_str());
            enumStart.push_back(pool.Size());
            for (uint32_t j = 0; j < r.enumCount && r.enumKeys != nullptr; ++j) {
                pool.Intern(Rekey(r.enumKeys[j]).c_str());
            }
            row.enumKeys = nullptr;
            table.push_back(row);
        }
    } catch (...) {
        pool.Clear();
        throw;
    }
    // The pool has stopped growing: the entry-key runs can be pointed at.
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].enumCount != 0) table[i].enumKeys = pool.At(enumStart[i]);
    }
    return table;
}

// Shared by every Panora process until the library unloads (the pool frees its copies then).
// Built once on first use, also when processes are created on several threads at once (the
// initialisation of a local static is); a build that throws leaves it unbuilt, to be tried
// again by a later call. Null when it cannot be built now.
const std::vector<ORVParamDescriptor>* Table() {
    try {
        static const std::vector<ORVParamDescriptor> table = BuildTable();
        return &table;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

const char* ORVTech_Panora::Name() {
    return kName;
}

bool ORVTech_Panora::Create(const char* name, IORVDSP** out) {
    if (out == nullptr || name == nullptr || std::strcmp(name, kName) != 0) return false;
    std::unique_ptr<ORVTech_Panora> p(new ORVTech_Panora());
    // Sizes the new process's values to the shared table (building it on the first call).
    if (p->GetParameterDescriptors(nullptr) == 0) return false;
    *out = p.release();
    return *out != nullptr;
}

uint32_t ORVTech_Panora::GetParameterDescriptors(const ORVParamDescriptor** out) {
    const std::vector<ORVParamDescriptor>* table = Table();
    if (table == nullptr || table->empty()) return 0;
    if (values_.size() != table->size()) values_.assign(table->size(), 0);
    if (out != nullptr) *out = table->data();
    return static_cast<uint32_t>(table->size());
}

int32_t ORVTech_Panora::FindRow(const char* key) {
    if (key == nullptr) return -1;
    const std::vector<ORVParamDescriptor>* table = Table();
    if (table == nullptr) return -1;
    for (size_t i = 0; i < table->size(); ++i) {
        if (std::strcmp((*table)[i].key, key) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

bool ORVTech_Panora::SetParameter(const char* key, int32_t value) {
    const int32_t i = FindRow(key);
    if (i < 0 || static_cast<size_t>(i) >= values_.size()) return false;
    values_[static_cast<size_t>(i)] = value;
    return true;
}

bool ORVTech_Panora::GetParameter(const char* key, int32_t* value) {
    const int32_t i = FindRow(key);
    if (i < 0 || value == nullptr || static_cast<size_t>(i) >= values_.size()) return false;
    *value = values_[static_cast<size_t>(i)];
    return true;
}

bool ORVTech_Panora::Initialize(uint32_t, uint32_t) {
    return true;
}

bool ORVTech_Panora::Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                             ORVProcessCallback*) {
    if (in != nullptr && in != out) ORVPassThrough(in, out, frames);
    return true;
}
