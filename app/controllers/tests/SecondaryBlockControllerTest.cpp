// The second model of a dual block on the connected simulated unit: an amp with its cab, the
// cab's parameters both ways, the interface's choice of cab and the DSP's cab count.

#include "app/controllers/SecondaryBlockController.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"

#include <cmath>

namespace {

// The cab's parameters in the unit's order without "@": Distance, LowCut, HighCut, Level.
constexpr std::uint32_t kCabLevel = 3;

class SecondaryBlockTest : public BlockParamsOnUnit {
protected:
    void SetUp() override {
        BlockParamsOnUnit::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_cabs = m_dsp[0]->createIntProperty(QStringLiteral("CabsCount"), 0, 0, 100);
    }
    // An amp with its cab (flags bit 0) and the block's second-model controller.
    void makeAmpWithCab() {
        const QString group = addBlock(0, 0, 2, QStringLiteral("QS2_AmpBrassling"), 1);
        ASSERT_FALSE(group.isEmpty());
        m_block = m_dsp[0]->createChildController<ModelledBlock>(QStringLiteral("Block3"), 0, group,
                                                                 m_layer->controlDefinitions());
        m_cab = m_block->createChildController<SecondaryBlockController>(
            QStringLiteral("Cab"), 0, QString(), m_block, m_layer->controlDefinitions());
        processEventsFor(500);
        m_block->updateModel();
        m_cab->updateModel();
    }
    QString cabModel() const { return m_cab->modelProperty()->string(); }

    QIntProperty* m_cabs = nullptr;
    DynamicBlockController* m_block = nullptr;
    SecondaryBlockController* m_cab = nullptr;
};

TEST_F(SecondaryBlockTest, AnAmpsCabIsShownWithItsLoadAndCountedOnce) {
    makeAmpWithCab();
    EXPECT_EQ(cabModel(), QStringLiteral("QS2_Cab2x12Brassling"));
    EXPECT_EQ(m_cabs->value(), 1);
    EXPECT_DOUBLE_EQ(m_cab->loadProperty()->value(),
                     m_layer->modelDefinitionsController()->modelLoad(cabModel(), QString(), false));
    EXPECT_GT(m_cab->loadProperty()->value(), 0.0);
    EXPECT_NE(blockProperty(QStringLiteral("Cab/Distance")), nullptr);
    EXPECT_NE(blockProperty(QStringLiteral("Cab/ControllerAssign/Parameter")), nullptr);
    m_cab->updateModel();
    EXPECT_EQ(m_cabs->value(), 1);
    // The amp without its cab: the second model, its parameters and its count go.
    ASSERT_GE(librarian()->setEditBufferParam(0, kxTextVariant(m_block->groupName()), KxVariant("@model"),
                                              KxVariant("QS2_AmpBrassling"), 0),
              0);
    m_cab->updateModel();
    EXPECT_EQ(cabModel(), QString());
    EXPECT_EQ(m_cabs->value(), 0);
    EXPECT_EQ(blockProperty(QStringLiteral("Cab/Distance")), nullptr);
    EXPECT_DOUBLE_EQ(m_cab->loadProperty()->value(), 0.0);
    delete m_block;
}

TEST_F(SecondaryBlockTest, TheCabsParametersGoBothWaysAndNothingEchoes) {
    makeAmpWithCab();
    auto* level = qobject_cast<QRealProperty*>(blockProperty(QStringLiteral("Cab/Level")));
    ASSERT_NE(level, nullptr);
    const int unitBlock = unitBlockId(0, 0, 2);
    level->setValue(-6.0);
    EXPECT_FLOAT_EQ(editValue(0, m_cab->groupName(), QStringLiteral("Level")).toFloat(), -6.0f);
    processEventsFor(3000);
    const std::size_t before = requestCount();
    ASSERT_TRUE(panel().turnKnob(unitBlock, 1, true, kCabLevel, 3.0f));
    ASSERT_TRUE(processEventsUntil([&] { return std::fabs(level->value() - 3.0) < 1e-4; }));
    EXPECT_EQ(settledRequestsSince(before), 0u);
    // The editor's own changes, another group and the other DSP move nothing.
    struct Case {
        const char* what;
        QString group;
        int dsp;
        bool onDevice;
    };
    const Case cases[] = {{"from the editor", m_cab->groupName(), 0, false},
                          {"the amp's group", m_block->groupName(), 0, true},
                          {"the other DSP", m_cab->groupName(), 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notify(QStringLiteral("EditBuffer_ParamChanged"),
               {{QStringLiteral("groupID"), c.group},
                {QStringLiteral("paramID"), QStringLiteral("Level")},
                {QStringLiteral("onDevice"), c.onDevice},
                {QStringLiteral("dsp"), c.dsp},
                {QStringLiteral("value"), -20.0f}});
        EXPECT_NEAR(level->value(), 3.0, 1e-4);
    }
    delete m_block;
}

TEST_F(SecondaryBlockTest, AnotherCabChosenLoadsAndTheSameOneSendsNothing) {
    makeAmpWithCab();
    auto* editable = qobject_cast<QStringProperty*>(blockProperty(QStringLiteral("Cab/ModelEditable")));
    ASSERT_NE(editable, nullptr);
    std::size_t before = requestCount();
    editable->setString(QStringLiteral("QS2_Cab2x12Brassling"));
    EXPECT_EQ(settledRequestsSince(before), 0u);
    editable->setString(QStringLiteral("QS2_Cab4x12Marrow"));
    EXPECT_EQ(
        QString::fromUtf8(editValue(0, m_cab->groupName(), QStringLiteral("@model")).stringValue().c_str()),
        QStringLiteral("QS2_Cab4x12Marrow"));
    // The edit buffer's notice of the new model rebuilds the second model; still one cab.
    ASSERT_TRUE(processEventsUntil([&] { return cabModel() == QStringLiteral("QS2_Cab4x12Marrow"); }));
    EXPECT_EQ(m_cabs->value(), 1);
    delete m_block;
}

} // namespace
