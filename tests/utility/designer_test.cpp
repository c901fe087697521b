// Tests of the designer base: ApplyDefaults with and without a client.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/common/orv_types.h"
#include "support/fake_designer.h"

namespace {

// Raises every default by 5 and records each change it hears of.
class RaisingClient final : public IORVTechUtilityDesignerClient {
public:
    void AdjustParameterInfo(IORVTechUtilityDesigner*, uint32_t, int32_t attribute,
                             ORVUtilValue* inout) override {
        // Only the default is raised; every other attribute passes through untouched, so a stray
        // adjustment would come from the designer itself.
        if (attribute == ORV_ATTR_DEFAULT) inout->SetInt(inout->GetInt() + 5);
    }
    int32_t OnDesignerChanged(IORVTechUtilityDesigner* d, const ORVUtilValue* v) override {
        changes.push_back(v->GetInt());
        from = d;
        return ORV_ERR_RANGE;  // ignored by the designer
    }
    std::vector<int32_t> changes;
    IORVTechUtilityDesigner* from = nullptr;
};

// The fake's own defaults are 10, 20 and 30, so a raise of 5 gives 15, 25 and 35. The same numbers
// must reach both the designer's values and the client, which shows that the client is told the
// adjusted value and not the original one.
TEST(DesignerBase, ApplyDefaultsUsesTheClientsAdjustedDefaultsAndReportsEachChange) {
    FakeDesigner d("F", 3);
    RaisingClient client;
    d.SetClient(&client);
    EXPECT_EQ(d.ApplyDefaults(), ORV_OK);
    EXPECT_EQ(d.values, (std::vector<int32_t>{15, 25, 35}));
    EXPECT_EQ(client.changes, (std::vector<int32_t>{15, 25, 35}));
    EXPECT_EQ(client.from, &d);
}

TEST(DesignerBase, WithoutClientOrParametersApplyDefaultsStillSucceeds) {
    FakeDesigner none("N", 0);
    EXPECT_EQ(none.ApplyDefaults(), ORV_OK);
    // With no parameters there is nothing to ask about, so success must come without a single info
    // call.
    EXPECT_EQ(none.infoCalls, 0);

    FakeDesigner d("F", 2);
    RaisingClient client;
    d.SetClient(&client);
    // Passing null detaches the client set just before. The defaults then stay at 10 and 20, and
    // the detached client hears nothing.
    d.SetClient(nullptr);
    EXPECT_EQ(d.ApplyDefaults(), ORV_OK);
    EXPECT_EQ(d.values, (std::vector<int32_t>{10, 20}));
    EXPECT_TRUE(client.changes.empty());
}

}  // namespace
