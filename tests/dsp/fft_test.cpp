// Tests of the FFT: plan memory and tables, handles, the plan registry and load-time set-up.
#include "dsp/fft/fft.h"
#include "support/reference_dft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Eight powers of two, then the four mixed sizes, which need a work area besides their tables.
const uint32_t kAllSizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096, 160, 240, 320, 480};

// Saves the registry, hands the test an empty one, and puts the saved one back afterwards.
class FftRegistry : public ::testing::Test {
protected:
    // The registry is already filled at load time, so tests that count entries or fill every slot
    // need it emptied first.
    void SetUp() override {
        std::memcpy(saved, fft_PlanRegistry, sizeof saved);
        std::fill(std::begin(fft_PlanRegistry), std::end(fft_PlanRegistry), nullptr);
    }
    // Has to run before the fixture's blocks are freed: entries made by a test point into that
    // memory, and the load-time tests rely on finding the original plans.
    void TearDown() override { std::memcpy(fft_PlanRegistry, saved, sizeof saved); }

    // Counts up to the first null, which is the full count only because the registry keeps its
    // entries packed from slot 0.
    int Count() const {
        int c = 0;
        while (c < FFT_REGISTRY_SLOTS && fft_PlanRegistry[c] != nullptr) ++c;
        return c;
    }
    // The minimum of 8 bytes gives unsupported sizes a non-null block too. The returned reference
    // is good until the next call, which may move the outer vector; the bytes themselves stay put,
    // because moving a vector keeps its buffer, so registered plans remain valid.
    std::vector<uint8_t>& Memory(uint32_t n) {
        blocks.emplace_back(static_cast<size_t>(std::max(fft_GetPlanMemSize(n), 8)), 0);
        return blocks.back();
    }

    fft_Plan* saved[FFT_REGISTRY_SLOTS];
    std::vector<std::vector<uint8_t>> blocks;
};

// A handle of any supported size: registers a plan in memory of its own (unless the library
// already has one), makes the handle and leaves the registry as it found it.
struct Transform {
    // The handle is a copy of the registered record and still refers to tables in memory, so it
    // keeps working after the registry is put back. A Transform must not be copied, since the
    // copy's handle would point into the source object.
    explicit Transform(uint32_t n) : memory(static_cast<size_t>(fft_GetPlanMemSize(n)), 0) {
        fft_Plan* before[FFT_REGISTRY_SLOTS];
        // Saved and restored around the registration so that no entry outlives the memory it
        // points into.
        std::memcpy(before, fft_PlanRegistry, sizeof before);
        EXPECT_EQ(fft_RegisterPlan(memory.data(), n, 1), ORV_OK);
        fft_PlanKey key{n, 1};
        EXPECT_EQ(fft_Create(&handle, handleMemory, nullptr, nullptr, &key), ORV_OK);
        std::memcpy(fft_PlanRegistry, before, sizeof before);
    }
    // Must live as long as the handle when the plan was built here; it goes unused if a plan of
    // this size was registered already.
    std::vector<uint8_t> memory;
    alignas(8) uint8_t handleMemory[FFT_HANDLE_MEM_SIZE];
    fft_Plan* handle = nullptr;
};

std::vector<float> RandomBlock(uint32_t n, uint32_t seed) {
    return UniformNoise(n, seed);
}

std::vector<double> NaiveForward(const std::vector<float>& x) {
    return NaiveHalfComplex(x);
}

// x[t] = y[0] + (-1)^t y[N/2] + 2 sum (y[k] cos + y[N-k] sin), in double precision.
std::vector<double> NaiveInverse(const std::vector<float>& y) {
    const size_t n = y.size();
    std::vector<double> x(n);
    for (size_t t = 0; t < n; ++t) {
        // At bin N/2 the cosine is +1 on even samples and -1 on odd ones, and there is no sine
        // part.
        double s = y[0] + ((t & 1) ? -1.0 : 1.0) * y[n / 2];
        for (size_t k = 1; k < n / 2; ++k) {
            // Reducing k * t modulo n in integers keeps the angle below one turn, so large
            // products, over eight million at 4096 points, cost no precision.
            const double a = 2 * kPi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            // The factor 2 accounts for the mirrored bin, which the packed layout does not store.
            // With 32 points, bin 5 has its cosine part in y[5] and its sine part in y[27].
            s += 2 * (y[k] * std::cos(a) + y[n - k] * std::sin(a));
        }
        x[t] = s;
    }
    return x;
}

// The float is widened before subtracting, so the comparison adds no float rounding of its own.
// want must be at least as long as got.
double MaxError(const std::vector<float>& got, const std::vector<double>& want) {
    double e = 0;
    for (size_t i = 0; i < got.size(); ++i) e = std::max(e, std::fabs(got[i] - want[i]));
    return e;
}

// Gives the scale for tolerances that are relative to the largest expected value.
double Peak(const std::vector<double>& v) {
    double p = 0;
    for (double x : v) p = std::max(p, std::fabs(x));
    return p;
}

// ---- plan memory, swap lists, plans -------------------------------------------------------

TEST(FftPlanMemory, SizesAreTheTabledByteCounts) {
    // The sizes include slack for aligning the start. For 160 points, 120 bytes of embedded plan
    // and 640 of work area make 760, and up to 7 bytes of alignment still fit in 768.
    const std::pair<uint32_t, int32_t> table[] = {
        {32, 120},   {64, 184},   {128, 312},  {160, 768},   {240, 968},   {256, 568},
        {320, 1472}, {480, 2048}, {512, 1080}, {1024, 2104}, {2048, 4152}, {4096, 8248}};
    for (const auto& [n, bytes] : table) EXPECT_EQ(fft_GetPlanMemSize(n), bytes) << n;
    // 65536 + 128 would look like 128 if the size were cut to 16 bits, and 96 is a multiple of 32
    // that is still not supported.
    for (uint32_t n : {0u, 16u, 100u, 8192u, 96u, 65536u + 128u})
        EXPECT_EQ(fft_GetPlanMemSize(n), 0) << n;
}

TEST(FftPlanMemory, BitReverseTableDoublesAndInterleaves) {
    uint16_t t[8];
    // Three bits give eight entries: index 1 is 001 and maps to 100, which is 4; index 3 is 011
    // and maps to 110, which is 6.
    fft_BuildBitReverse(3, t);
    EXPECT_EQ(std::vector<uint16_t>(t, t + 8), (std::vector<uint16_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    // The nines show that both entries are written even though reversing a single bit changes
    // nothing.
    uint16_t two[2] = {9, 9};
    fft_BuildBitReverse(1, two);
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[1], 1);
}

TEST(FftPlanMemory, ThirtyTwoPointSwapListIsTheTwelvePairsInOrder) {
    std::vector<uint8_t> mem(fft_GetPlanMemSize(32), 0);
    fft_Plan* plan = fft_BuildPlan(mem.data(), 32, 1);
    ASSERT_NE(plan, nullptr);
    // The swap list follows directly after the 40-byte plan record.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(plan->swapList), reinterpret_cast<uint8_t*>(plan) + 40);
    // The list starts with the number of pairs and a zero word; pair i then sits at words 2 + 2i
    // and 3 + 2i.
    const uint16_t* s = plan->swapList;
    ASSERT_EQ(s[0], 12);
    EXPECT_EQ(s[1], 0);
    // Each pair is an index and its five-bit reversal: 5 is 00101 and 20 is 10100. Eight of the 32
    // indices read the same both ways and need no swap, which leaves 24 / 2 = 12 pairs. The order
    // is checked as well.
    const std::vector<std::pair<int, int>> want = {{1, 16},  {5, 20},  {9, 18},  {13, 22},
                                                   {2, 8},   {6, 12},  {3, 24},  {7, 28},
                                                   {11, 26}, {15, 30}, {19, 25}, {23, 29}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(s[2 + 2 * i], want[i].first) << i;
        EXPECT_EQ(s[3 + 2 * i], want[i].second) << i;
    }
    EXPECT_EQ(plan->n, 32u);
    EXPECT_EQ(plan->reserved, 0u);
}

TEST(FftPlanMemory, EverySwapListHoldsEachBitReversedPairOnce) {
    // For k bits, 2 to the power of k / 2 rounded up indices are their own reversal, and half of
    // the rest are pairs. With k = 12 that is (4096 - 64) / 2 = 2016.
    const int expectedPairs[] = {12, 28, 56, 120, 240, 496, 992, 2016};
    for (int k = 5; k <= 12; ++k) {
        const uint32_t n = 1u << k;
        // Misaligned memory: the builder aligns the start up to 8 and stays inside the size.
        std::vector<uint8_t> mem(fft_GetPlanMemSize(n) + 1, 0xEE);
        std::fill(mem.begin() + 1, mem.end(), 0);
        fft_Plan* plan = fft_BuildPlan(mem.data() + 1, n, 0);
        ASSERT_NE(plan, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plan) % 8, 0u);
        // Beyond the 4-byte header and 4 bytes per pair, this requires room for a further run of
        // 16-bit words. For 32 points the plan needs 40 + 4 + 48 + 16 = 108 bytes, and 7 more for
        // alignment stay within 120.
        EXPECT_LE(reinterpret_cast<uint8_t*>(plan->swapList) + 4 + 4 * expectedPairs[k - 5] +
                      2 * (1 << ((k + 1) / 2)),
                  mem.data() + mem.size());
        const uint16_t* s = plan->swapList;
        ASSERT_EQ(s[0], expectedPairs[k - 5]) << n;
        std::set<std::pair<int, int>> seen;
        for (int i = 0; i < s[0]; ++i) {
            const int a = s[2 + 2 * i], b = s[3 + 2 * i];
            int r = 0;
            // Moves bit number bit of a to the mirrored position, giving the reversal
            // independently of the library's table.
            for (int bit = 0; bit < k; ++bit) r |= ((a >> bit) & 1) << (k - 1 - bit);
            EXPECT_EQ(b, r) << n << " pair " << i;
            // Requiring a < b rules out both an index swapped with itself and a pair listed again
            // in the other direction, which would undo the swap.
            EXPECT_LT(a, b);
            seen.insert({a, b});
        }
        // A second count made straight from the definition. The set drops repeats, so equal sizes
        // mean no pair is missing or listed twice.
        int all = 0;
        for (uint32_t a = 0; a < n; ++a) {
            uint32_t r = 0;
            for (int bit = 0; bit < k; ++bit) r |= ((a >> bit) & 1u) << (k - 1 - bit);
            if (a < r) ++all;
        }
        EXPECT_EQ(static_cast<int>(seen.size()), all) << n;
    }
}

TEST(FftPlanMemory, BuildPlanRefusesWhatItCannotBuild) {
    std::vector<uint8_t> mem(9000, 0);
    EXPECT_EQ(fft_BuildPlan(nullptr, 128, 1), nullptr);
    // 160 is refused here although it can be registered: this builder handles the power-of-two
    // sizes, and mixed plans are put together by registration.
    for (uint32_t n : {16u, 8192u, 100u, 160u, 65536u + 128u}) {
        EXPECT_EQ(fft_BuildPlan(mem.data(), n, 1), nullptr) << n;
    }
    // The kind has to be 0 or 1.
    EXPECT_EQ(fft_BuildPlan(mem.data(), 128, 2), nullptr);
    EXPECT_EQ(fft_BuildPlan(mem.data(), 128, -1), nullptr);
}

TEST(FftPlanMemory, VersionIsTwoZeroZeroZero) {
    EXPECT_EQ(fft_GetVersion(0), 2u);
    EXPECT_EQ(fft_GetVersion(1), 0u);
    EXPECT_EQ(fft_GetVersion(2), 0u);
    EXPECT_EQ(fft_GetVersion(3), 0u);
    // Indices outside the four parts return 0 instead of failing.
    EXPECT_EQ(fft_GetVersion(4), 0u);
    EXPECT_EQ(fft_GetVersion(-1), 0u);
}

// ---- the registry -------------------------------------------------------------------------

TEST(FftLoadTime, RegistryHoldsTheFourLoadTimePlansBeforeAnyTestRuns) {
    // Nothing in the test program registers plans outside a fixture that restores the
    // registry, so these entries were made by the library's static initialisers.
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (fft_Plan* p : fft_PlanRegistry) {
        if (p == nullptr) break;
        entries.push_back({p->n, p->kind});
    }
    ASSERT_EQ(entries.size(), 4u);
    // The order counts too, because the checks below address slots 0 and 1 directly.
    EXPECT_EQ(entries,
              (std::vector<std::pair<uint32_t, uint32_t>>{{128, 1}, {160, 1}, {256, 1}, {512, 1}}));
    // Mixed sizes carry a work area in tables, while power-of-two plans leave it null.
    EXPECT_NE(fft_PlanRegistry[1]->tables, nullptr);
    EXPECT_EQ(fft_PlanRegistry[1]->swapList[0], 12);  // the embedded 32-point plan
    EXPECT_EQ(fft_PlanRegistry[0]->tables, nullptr);
}

TEST(FftLoadTime, HandlesOfTheLoadTimeSizesAreMadeAndOthersAreNot) {
    // The extra byte lets the test pass a start address one past an aligned one, so the handle has
    // to be rounded up and still fit.
    alignas(8) uint8_t mem[FFT_HANDLE_MEM_SIZE + 1];
    for (uint32_t n : {128u, 160u, 256u, 512u}) {
        fft_PlanKey key{n, 1};
        fft_Plan* h = nullptr;
        ASSERT_EQ(fft_Create(&h, mem + 1, nullptr, nullptr, &key), ORV_OK) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 8, 0u);
        EXPECT_LE(reinterpret_cast<uint8_t*>(h) + sizeof(fft_Plan), mem + sizeof mem);
        EXPECT_EQ(h->n, n);
        EXPECT_EQ(h->kind, 1u);
    }
    // The last key has a registered size but the other kind, so size and kind must both match.
    for (fft_PlanKey key : {fft_PlanKey{1024, 1}, fft_PlanKey{240, 1}, fft_PlanKey{128, 0}}) {
        // Starts non-null so that the check below shows the failed call clearing it.
        fft_Plan* h = reinterpret_cast<fft_Plan*>(mem);
        EXPECT_EQ(fft_Create(&h, mem, nullptr, nullptr, &key), ORV_ERR_NO_PLAN) << key.n;
        EXPECT_EQ(h, nullptr);
    }
}

TEST_F(FftRegistry, RegisteringTwiceKeepsOneEntryAndAnotherKindAddsOne) {
    EXPECT_EQ(fft_RegisterPlan(Memory(256).data(), 256, 1), ORV_OK);
    fft_Plan* first = fft_PlanRegistry[0];
    // The second block of memory is not adopted; the slot must keep pointing at the plan built in
    // the first one.
    EXPECT_EQ(fft_RegisterPlan(Memory(256).data(), 256, 1), ORV_OK);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(fft_PlanRegistry[0], first);
    EXPECT_EQ(fft_RegisterPlan(Memory(256).data(), 256, 0), ORV_OK);
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(fft_PlanRegistry[1]->kind, 0u);
}

// Ten different keys fill every slot. Size and kind together make the key, so all of them can
// share kind 1.
TEST_F(FftRegistry, FullRegistryRefusesAnEleventhAndTakesOneAfterARemoval) {
    const uint32_t sizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096, 160, 320};
    for (uint32_t n : sizes) ASSERT_EQ(fft_RegisterPlan(Memory(n).data(), n, 1), ORV_OK) << n;
    EXPECT_EQ(Count(), 10);
    EXPECT_EQ(fft_RegisterPlan(Memory(480).data(), 480, 1), ORV_ERR_UNSUPPORTED);
    // Succeeds although the registry is full, so the search for an existing entry has to come
    // before the check for a free slot.
    EXPECT_EQ(fft_RegisterPlan(Memory(32).data(), 32, 1), ORV_OK);  // already there
    EXPECT_EQ(fft_UnregisterPlan(512, 1), ORV_OK);
    ASSERT_EQ(Count(), 9);
    // Collects the sizes into a set, which checks that the nine others survived without fixing
    // their order.
    std::set<uint32_t> left;
    for (int i = 0; i < 9; ++i) left.insert(fft_PlanRegistry[i]->n);
    EXPECT_EQ(left.size(), 9u);
    EXPECT_EQ(left.count(512), 0u);
    EXPECT_EQ(fft_RegisterPlan(Memory(480).data(), 480, 1), ORV_OK);
    // A new plan is appended after the packed entries, here in the slot that the removal freed at
    // the end.
    EXPECT_EQ(fft_PlanRegistry[9]->n, 480u);
}

TEST_F(FftRegistry, UnregisteringTheFirstOfThreeClosesTheGap) {
    for (uint32_t n : {32u, 64u, 128u}) fft_RegisterPlan(Memory(n).data(), n, 1);
    fft_Plan* second = fft_PlanRegistry[1];
    fft_Plan* third = fft_PlanRegistry[2];
    EXPECT_EQ(fft_UnregisterPlan(32, 1), ORV_OK);
    // The later entries move down one slot and keep their order, so searches that stop at the
    // first null still reach them.
    EXPECT_EQ(fft_PlanRegistry[0], second);
    EXPECT_EQ(fft_PlanRegistry[1], third);
    EXPECT_EQ(fft_PlanRegistry[2], nullptr);
    EXPECT_EQ(fft_UnregisterPlan(32, 1), ORV_OK);  // not there: nothing changes
    // The size is registered but under the other kind, so this removes nothing and still reports
    // success.
    EXPECT_EQ(fft_UnregisterPlan(64, 0), ORV_OK);
    EXPECT_EQ(Count(), 2);
}

TEST_F(FftRegistry, PlansThatCannotBeBuiltAreNotEntered) {
    std::vector<uint8_t> mem(9000, 0);
    EXPECT_EQ(fft_RegisterPlan(nullptr, 256, 1), ORV_ERR_UNSUPPORTED);
    for (uint32_t n : {16u, 8192u, 100u, 96u, 0u}) {
        EXPECT_EQ(fft_RegisterPlan(mem.data(), n, 1), ORV_ERR_UNSUPPORTED) << n;
    }
    // Mixed sizes exist for kind 1 alone.
    for (uint32_t n : {160u, 240u, 320u, 480u}) {
        EXPECT_EQ(fft_RegisterPlan(mem.data(), n, 0), ORV_ERR_UNSUPPORTED) << n;
    }
    EXPECT_EQ(fft_RegisterPlan(mem.data(), 256, 2), ORV_ERR_UNSUPPORTED);
    // A refused registration must not leave a null or half-made entry behind.
    EXPECT_EQ(Count(), 0);
}

TEST_F(FftRegistry, MixedPlansPlaceTheirWorkAreaAfterTheEmbeddedPlan) {
    struct Case {
        uint32_t n;
        uint32_t embedded;
        ptrdiff_t workOffset;
    };
    // The work area starts after the full tabled size of the embedded plan: 120 bytes for the
    // 32-point plan inside 160 and 480, 184 for the 64-point plan inside 320. The pair counts 12
    // and 28 identify those plans.
    for (const Case c : {Case{160, 12, 120}, Case{320, 28, 184}, Case{480, 12, 120}}) {
        std::vector<uint8_t>& mem = Memory(c.n);
        ASSERT_EQ(fft_RegisterPlan(mem.data(), c.n, 1), ORV_OK);
        const fft_Plan* p = fft_PlanRegistry[Count() - 1];
        EXPECT_EQ(p->n, c.n);
        EXPECT_EQ(p->kind, 1u);
        EXPECT_EQ(p->swapList[0], c.embedded);
        uint8_t* start = reinterpret_cast<uint8_t*>(const_cast<fft_Plan*>(p));
        EXPECT_EQ(static_cast<uint8_t*>(p->tables) - start, c.workOffset);
        // The work area holds n floats, so for 320 points it ends at 184 + 1280 = 1464 of 1472
        // bytes.
        EXPECT_LE(static_cast<uint8_t*>(p->tables) + 4 * c.n, mem.data() + mem.size());
    }
    // 240: the whole memory is work area; the record is kept elsewhere.
    std::vector<uint8_t>& mem = Memory(240);
    ASSERT_EQ(fft_RegisterPlan(mem.data(), 240, 1), ORV_OK);
    const fft_Plan* p = fft_PlanRegistry[Count() - 1];
    EXPECT_EQ(p->n, 240u);
    uint8_t* work = static_cast<uint8_t*>(p->tables);
    EXPECT_GE(work, mem.data());
    EXPECT_LE(work + 4 * 240, mem.data() + mem.size());
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(p);
    // The record must lie wholly before or wholly after the block, since the transform would
    // otherwise overwrite it with work data.
    EXPECT_TRUE(rec + sizeof(fft_Plan) <= mem.data() || rec >= mem.data() + mem.size());
}

TEST_F(FftRegistry, CreateCopiesTheRegisteredRecordAndReportsMissingMemory) {
    ASSERT_EQ(fft_RegisterPlan(Memory(160).data(), 160, 1), ORV_OK);
    alignas(8) uint8_t mem[FFT_HANDLE_MEM_SIZE];
    fft_PlanKey key{160, 1};
    fft_Plan* h = nullptr;
    ASSERT_EQ(fft_Create(&h, mem, nullptr, nullptr, &key), ORV_OK);
    EXPECT_NE(h, fft_PlanRegistry[0]);
    // The copy includes the pointers, so handles made from one plan share its swap list and work
    // area, and that memory must outlive them all.
    EXPECT_EQ(std::memcmp(h, fft_PlanRegistry[0], sizeof(fft_Plan)), 0);
    h = reinterpret_cast<fft_Plan*>(mem);
    // With neither memory nor an allocator the call reports an allocation failure, not a range
    // error.
    EXPECT_EQ(fft_Create(&h, nullptr, nullptr, nullptr, &key), ORV_ERR_ALLOC);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(fft_Create(nullptr, mem, nullptr, nullptr, &key), ORV_ERR_RANGE);
    EXPECT_EQ(fft_Create(&h, mem, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(h, nullptr);
}

// ---- the transforms -----------------------------------------------------------------------

class FftSizes : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FftSizes, ForwardMatchesTheDefiningSum) {
    const uint32_t n = GetParam();
    Transform t(n);
    ASSERT_NE(t.handle, nullptr);
    for (uint32_t seed : {1u, 2u}) {
        const std::vector<float> x = RandomBlock(n, seed * 7919u + n);
        std::vector<float> y(n);
        fft_RealForward(t.handle, x.data(), y.data());
        const std::vector<double> want = NaiveForward(x);
        // The bound follows the largest expected bin, with a tiny absolute part added.
        EXPECT_LT(MaxError(y, want), 2e-6 * Peak(want) + 1e-9) << n;
    }
}

TEST_P(FftSizes, InverseMatchesTheSynthesisSum) {
    const uint32_t n = GetParam();
    Transform t(n);
    ASSERT_NE(t.handle, nullptr);
    // The noise is used directly as a packed spectrum, so every cosine and sine slot is exercised
    // independently of the forward transform.
    const std::vector<float> y = RandomBlock(n, 31u + n);
    std::vector<float> x(n);
    fft_RealInverse(t.handle, y.data(), x.data());
    const std::vector<double> want = NaiveInverse(y);
    EXPECT_LT(MaxError(x, want), 2e-6 * Peak(want)) << n;
}

TEST_P(FftSizes, InverseAfterForwardReturnsTheInputInPlace) {
    const uint32_t n = GetParam();
    Transform t(n);
    ASSERT_NE(t.handle, nullptr);
    const std::vector<float> x = RandomBlock(n, 5u + n);
    std::vector<float> buf = x;
    fft_RealForward(t.handle, buf.data(), buf.data());
    // No scaling is needed between the two calls, because the forward transform already divides by
    // n.
    fft_RealInverse(t.handle, buf.data(), buf.data());
    double e = 0;
    for (uint32_t i = 0; i < n; ++i) e = std::max(e, static_cast<double>(std::fabs(buf[i] - x[i])));
    EXPECT_LT(e, 2e-6) << n;
}

TEST_P(FftSizes, OutOfPlaceLeavesTheSourceAndEqualsInPlace) {
    const uint32_t n = GetParam();
    Transform t(n);
    ASSERT_NE(t.handle, nullptr);
    const std::vector<float> x = RandomBlock(n, 11u + n);
    for (bool inverse : {false, true}) {
        // The 99s would remain visible in any output sample that was not written.
        std::vector<float> src = x, out(n, 99.0f), inPlace = x;
        auto run = inverse ? fft_RealInverse : fft_RealForward;
        run(t.handle, src.data(), out.data());
        run(t.handle, inPlace.data(), inPlace.data());
        EXPECT_EQ(src, x) << n;
        // Exact equality, so both paths have to perform the same arithmetic in the same order.
        EXPECT_EQ(out, inPlace) << n;
    }
}

TEST_P(FftSizes, ConstantAlternatingAndImpulseGiveTheirAnalyticSpectra) {
    const uint32_t n = GetParam();
    Transform t(n);
    ASSERT_NE(t.handle, nullptr);
    const float tol = 1e-6f;
    std::vector<float> ones(n, 1.0f), alt(n), imp(n, 0.0f), y(n);
    for (uint32_t i = 0; i < n; ++i) alt[i] = (i & 1) ? -1.0f : 1.0f;
    // The impulse sits at sample 1 because at sample 0 every sine part would be zero and their
    // sign and position would go unchecked.
    imp[1] = 1.0f;
    fft_RealForward(t.handle, ones.data(), y.data());
    // A constant 1 gives 1 in bin 0, not n, which pins down the forward scaling.
    for (uint32_t k = 0; k < n; ++k) EXPECT_NEAR(y[k], k == 0 ? 1.0f : 0.0f, tol) << n << " " << k;
    fft_RealForward(t.handle, alt.data(), y.data());
    for (uint32_t k = 0; k < n; ++k)
        EXPECT_NEAR(y[k], k == n / 2 ? 1.0f : 0.0f, tol) << n << " " << k;
    fft_RealForward(t.handle, imp.data(), y.data());
    for (uint32_t k = 0; k <= n / 2; ++k) {
        // The expected values are of size 1/n, so the tolerance shrinks with n as well. For 32
        // points and k = 8, y[8] is 0 and y[24] is 1/32, with a positive sign for the sine part.
        EXPECT_NEAR(y[k], std::cos(2 * kPi * k / n) / n, tol / n) << n << " " << k;
        if (k != 0 && k != n / 2) {
            EXPECT_NEAR(y[n - k], std::sin(2 * kPi * k / n) / n, tol / n);
        }
    }
    EXPECT_NEAR(y[n / 2], -1.0 / n, 1e-9);
}

TEST_P(FftSizes, InverseOfSingleBinsIsACosineOrSine) {
    const uint32_t n = GetParam();
    Transform t(n);
    ASSERT_NE(t.handle, nullptr);
    // The constant bin, the lowest one, a small odd one and the last before n / 2.
    const uint32_t bins[] = {0, 1, 3, n / 2 - 1};
    for (uint32_t k : bins) {
        for (bool sine : {false, true}) {
            // Bin 0 has no sine part, and n - 0 would index past the end of y.
            if (sine && k == 0) continue;
            std::vector<float> y(n, 0.0f), x(n);
            y[sine ? n - k : k] = 1.0f;
            fft_RealInverse(t.handle, y.data(), x.data());
            for (uint32_t i = 0; i < n; ++i) {
                const double a = 2 * kPi * static_cast<double>((k * i) % n) / n;
                // Bin 0 appears once in the synthesis sum, while the other bins tested here count
                // double.
                const double want = k == 0 ? 1.0 : 2 * (sine ? std::sin(a) : std::cos(a));
                ASSERT_NEAR(x[i], want, 4e-6) << n << " bin " << k << " sample " << i;
            }
        }
    }
}

// Worst error against the double-precision sums over many noise blocks, for the sizes the
// library registers: the forward transform of uniform noise in [-1, 1], and the inverse of that
// block's (float) spectrum. The bounds are the errors these transforms had when they were last
// tuned plus a quarter: a faster kernel may round differently but must not be less accurate.
TEST(FftAccuracy, ErrorAgainstDoublePrecisionStaysWithinItsBound) {
    struct Bound {
        uint32_t n;
        double forward, inverse;
    };
    const Bound bounds[] = {{128, 1.6e-8, 2.55e-7},
                            {160, 2.6e-8, 2.56e-7},
                            {256, 1.45e-8, 2.6e-7},
                            {512, 1.35e-8, 3.25e-7}};
    for (const Bound& b : bounds) {
        Transform t(b.n);
        ASSERT_NE(t.handle, nullptr);
        double forward = 0, inverse = 0;
        for (uint32_t seed = 0; seed < 16; ++seed) {
            const std::vector<float> x = RandomBlock(b.n, 1000u + 17u * seed + b.n);
            std::vector<float> y(b.n), z(b.n);
            fft_RealForward(t.handle, x.data(), y.data());
            fft_RealInverse(t.handle, y.data(), z.data());
            forward = std::max(forward, MaxError(y, NaiveForward(x)));
            // The inverse is measured against the sum over the float spectrum y, so rounding from
            // the forward step is not charged to it.
            inverse = std::max(inverse, MaxError(z, NaiveInverse(y)));
        }
        EXPECT_LE(forward, b.forward) << b.n;
        EXPECT_LE(inverse, b.inverse) << b.n;
    }
}

// Runs each FftSizes test once for every size in the list.
INSTANTIATE_TEST_SUITE_P(AllSizes, FftSizes, ::testing::ValuesIn(kAllSizes));

TEST(FftHandles, UnsupportedSizesOnlyCopy) {
    const uint32_t sizes[] = {16, 100, 8192, 96, 200};
    for (uint32_t n : sizes) {
        fft_Plan h{};
        // The handle has no tables at all, so the size must be rejected before anything in the
        // plan is used.
        h.n = n;
        const std::vector<float> x = RandomBlock(n, n);
        std::vector<float> y(n, 0.0f);
        fft_RealForward(&h, x.data(), y.data());
        EXPECT_EQ(y, x) << n;
        std::fill(y.begin(), y.end(), 0.0f);
        fft_RealInverse(&h, x.data(), y.data());
        EXPECT_EQ(y, x) << n;
        std::vector<float> same = x;
        fft_RealForward(&h, same.data(), same.data());
        EXPECT_EQ(same, x) << n;
    }
    // A mixed size without its work area cannot run either.
    fft_Plan h{};
    // Here the size is supported and the null work area alone forces the plain copy.
    h.n = 160;
    const std::vector<float> x = RandomBlock(160, 3);
    std::vector<float> y(160, 0.0f);
    fft_RealForward(&h, x.data(), y.data());
    EXPECT_EQ(y, x);
}

TEST(FftHandles, NullArgumentsDoNothing) {
    Transform t(128);
    std::vector<float> x(128, 1.0f), y(128, 2.0f);
    fft_RealForward(nullptr, x.data(), y.data());
    fft_RealForward(t.handle, nullptr, y.data());
    fft_RealForward(t.handle, x.data(), nullptr);
    fft_RealInverse(nullptr, x.data(), y.data());
    fft_RealInverse(t.handle, nullptr, y.data());
    // The value 2 differs from both the input and any result, so a copy made by a refused call
    // would show as well.
    EXPECT_EQ(y, std::vector<float>(128, 2.0f));
}

TEST(FftHandles, PartlyOverlappingBuffersBehaveAsCopyThenTransform) {
    for (uint32_t n : {128u, 160u}) {
        Transform t(n);
        for (bool inverse : {false, true}) {
            auto run = inverse ? fft_RealInverse : fft_RealForward;
            std::vector<float> buf = RandomBlock(n + 8, n);
            std::vector<float> want(buf.begin() + 8, buf.end());
            run(t.handle, want.data(), want.data());
            // The destination starts five floats before the source, so a transform that wrote
            // before it had read everything would destroy its own input. The expected result comes
            // from a separate copy taken beforehand.
            run(t.handle, buf.data() + 8, buf.data() + 3);
            EXPECT_EQ(std::vector<float>(buf.begin() + 3, buf.begin() + 3 + n), want) << n;
        }
    }
}

}  // namespace
