// The selection of the real signal flow against the simulated unit's edit cursor, and the
// editing actions of the signal flow: copy and paste with their limits, the insertion queries,
// clearing the controllers and saving.

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/SignalFlowController.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"

#include <algorithm>

namespace {

class SelectionOnUnit : public BlockParamsOnUnit {
protected:
    bool realSignalFlow() const override { return true; }
    SignalFlowController* flow() const { return m_layer->signalFlowController(); }
    DSPController* dsp(int index) const { return flow()->dspController(index); }
    template <typename T> T* flowProperty(const QString& path) const {
        return qobject_cast<T*>(m_layer->getProperty(QStringLiteral("/SignalFlow/") + path));
    }
    QIntProperty* selected() const {
        return flowProperty<QIntProperty>(QStringLiteral("SelectedBlockIndex"));
    }
    QString text(const char* group, const char* name) {
        return QString::fromUtf8(
            editValue(-1, QString::fromLatin1(group), QString::fromLatin1(name)).stringValue().c_str());
    }
    std::size_t cursorWritesSince(std::size_t from) {
        processEventsFor(1000);
        const auto requests = m_unit->frames().requests();
        return std::size_t(std::count_if(requests.begin() + std::ptrdiff_t(std::min(from, requests.size())),
                                         requests.end(), [](const auto& r) { return r.opcode == 78; }));
    }
    // The slot (0-31) of the model once the unit holds it in that DSP.
    int addInSlot(int d, int slot, const QString& model) {
        flowProperty<QStringProperty>(QStringLiteral("Dsp%1/Block%2/ModelEditable").arg(d).arg(slot))
            ->setString(model);
        int found = -1;
        EXPECT_TRUE(processEventsUntil([&] {
            for (int n = 0; n < DSPController::kBlocks; ++n) {
                if (dsp(d)->blockAt(n)->modelProperty()->string() == model) {
                    found = 16 * d + n;
                    return true;
                }
            }
            return false;
        })) << model.toStdString();
        return found;
    }
};

TEST_F(SelectionOnUnit, TheUserSelectionGoesToTheUnitsCursorOnce) {
    const int chorus = addInSlot(0, 3, QStringLiteral("QS2_Chorus"));
    ASSERT_GE(chorus, 0);
    BlockController* emptyBlock = dsp(1)->blockAt(4);
    ASSERT_TRUE(emptyBlock->isEmpty());
    struct Case {
        int slot;
        int dsp;
        QString group; // empty: the cursor names a path and position
    };
    const Case cases[] = {{34, 1, "inputA"},
                          {41, 1, "split"},
                          {37, 0, "outputB"},
                          {42, 0, "join"},
                          {chorus, 0, dsp(0)->blockAt(chorus)->groupName()},
                          {20, 1, QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const std::size_t before = requestCount();
        selected()->setValue(c.slot);
        EXPECT_EQ(cursorWritesSince(before), 1u);
        EXPECT_EQ(editValue(-1, "global", "@cursor_dsp").toInt32(), c.dsp);
        EXPECT_EQ(text("global", "@cursor_group"), c.group);
        if (c.group.isEmpty()) {
            EXPECT_EQ(editValue(-1, "global", "@cursor_path").toInt32(), emptyBlock->pathProperty()->value());
            EXPECT_EQ(editValue(-1, "global", "@cursor_position").toInt32(),
                      emptyBlock->positionProperty()->value());
        }
        EXPECT_EQ(flow()->readDeviceCursor(), c.slot);
    }
}

TEST_F(SelectionOnUnit, TheUnitsCursorSelectsTheMatchingSlotAndNothingGoesBack) {
    const int chorus = addInSlot(0, 3, QStringLiteral("QS2_Chorus"));
    ASSERT_GE(chorus, 0);
    BlockController* block = dsp(0)->blockAt(chorus);
    const int path = block->pathProperty()->value();
    const int position = block->positionProperty()->value();
    // Past the window in which the unit's cursor notices count as the echo of the editor's own.
    processEventsFor(2000);
    struct Case {
        int blockId;
        std::uint32_t kind;
        int dsp;
        std::uint32_t a;
        std::uint32_t b;
        int slot;
    };
    const Case cases[] = {
        {2, 4, 1, 0, 0, 34},
        {5, 5, 0, 0, 1, 37},
        {9, 2, 1, 0, 0, 41},
        {10, 3, 0, 0, 0, 42},
        {unitBlockId(0, path, position), 1, 0, std::uint32_t(path), std::uint32_t(position), chorus},
        {unitBlockId(0, path, position), 1, 0, std::uint32_t(path), std::uint32_t(position), chorus}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const std::size_t before = requestCount();
        int changes = 0;
        const auto counter = QObject::connect(selected(), &QObjProperty::changed, [&] { ++changes; });
        ASSERT_TRUE(panel().moveCursor(c.blockId, c.kind, c.dsp, c.a, c.b));
        ASSERT_TRUE(processEventsUntil([&] { return changes >= 2; }));
        QObject::disconnect(counter);
        EXPECT_EQ(selected()->value(), c.slot);
        EXPECT_EQ(cursorWritesSince(before), 0u);
    }
    // The browser shows the block the cursor is on.
    EXPECT_EQ(flowProperty<QStringProperty>(QStringLiteral("CurrentModel"))->string(),
              QStringLiteral("QS2_Chorus"));
    EXPECT_FALSE(flowProperty<QStringProperty>(QStringLiteral("CurrentCategory"))->string().isEmpty());
    EXPECT_FALSE(flowProperty<QStringProperty>(QStringLiteral("CurrentProcessor"))->string().isEmpty());
}

TEST_F(SelectionOnUnit, AfterAPresetChangeTheSelectionFollowsTheCursor) {
    const int chorus = addInSlot(0, 3, QStringLiteral("QS2_Chorus"));
    ASSERT_GE(chorus, 0);
    ASSERT_TRUE(panel().savePreset(0, 1));
    selected()->setValue(34);
    processEventsFor(500);
    mark();
    ASSERT_TRUE(panel().selectPreset(0, 0));
    ASSERT_TRUE(waitNotification(QStringLiteral("EditBuffer_PresetContentsDidChange")));
    processEventsFor(500);
    const std::size_t before = requestCount();
    // The unit's cursor onto the chorus of the stored preset, then the preset again.
    mark();
    ASSERT_TRUE(panel().selectPreset(0, 1));
    ASSERT_TRUE(waitNotification(QStringLiteral("EditBuffer_PresetContentsDidChange")));
    processEventsFor(500);
    EXPECT_EQ(selected()->value(), flow()->readDeviceCursor());
    BlockController* block = dsp(0)->blockAt(chorus);
    processEventsFor(2000);
    ASSERT_TRUE(panel().moveCursor(
        unitBlockId(0, block->pathProperty()->value(), block->positionProperty()->value()), 1, 0,
        std::uint32_t(block->pathProperty()->value()), std::uint32_t(block->positionProperty()->value())));
    ASSERT_TRUE(processEventsUntil([&] { return selected()->value() == chorus; }));
    EXPECT_EQ(flowProperty<QStringProperty>(QStringLiteral("CurrentModel"))->string(),
              QStringLiteral("QS2_Chorus"));
    EXPECT_EQ(cursorWritesSince(before), 0u);
}

TEST_F(SelectionOnUnit, TheModelListKeepsOrGivesBackTheBrowsersRows) {
    auto* category = flowProperty<QIntProperty>(QStringLiteral("CurrentCategoryIndex"));
    auto* processor = flowProperty<QIntProperty>(QStringLiteral("CurrentProcessorIndex"));
    auto* save = flowProperty<TwoStateProperty>(QStringLiteral("SaveCurrentModelSelection"));
    auto* show = flowProperty<TwoStateProperty>(QStringLiteral("ShowModelList"));
    category->setValue(2);
    processor->setValue(0);
    show->setState(true);
    save->setState(true);
    category->setValue(3);
    EXPECT_EQ(processor->value(), -1);
    // Hidden without a choice: the rows stay as they are.
    show->setState(false);
    EXPECT_FALSE(save->state());
    EXPECT_EQ(category->value(), 3);
    // Given back explicitly.
    save->setState(true);
    category->setValue(1);
    save->setState(false);
    EXPECT_EQ(category->value(), 3);
    EXPECT_EQ(processor->value(), -1);
    category->setValue(0);
    EXPECT_TRUE(flowProperty<QStringProperty>(QStringLiteral("CurrentCategory"))->string().isEmpty());
}

} // namespace
