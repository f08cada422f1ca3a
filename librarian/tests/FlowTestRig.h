#pragma once
// The librarian connected to the simulated unit, with an edit buffer of a test's making written to
// the unit and read back, and the unit's and the edit buffer's views of the blocks.

#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/tests/LibrarianTestRig.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FlowFixture : public LibrarianFixture {
protected:
    // The test table: the tests name its models, numbers and limits.
    FlowFixture() { m_testTable = true; }
    void SetUp() override;

    // The default preset changed by build, written to the unit and read back from it.
    void load(const std::function<void(KxOrvexPreset&)>& build);
    // The edit buffer as a preset file.
    std::string editBufferBytes();
    KxVariant param(int dsp, const char* group, const char* name);
    // The block group at a cell of the edit buffer ("" for none): the unit's blob names the
    // groups in its own order.
    std::string groupAt(int dsp, int path, int position);
    // What reached the application once the threads settled.
    std::vector<AppNote> settledNotes();
    // The symbol table's index of a model name as the unit knows it.
    std::uint32_t modelIndex(const char* name);

    // The unit's block id of a slot.
    static int slotId(int dsp, int path, int position) { return 12 + 16 * dsp + 8 * path + position; }
    static std::vector<std::string> names(const std::vector<AppNote>& notes);
    static bool anyOnDevice(const std::vector<AppNote>& notes);

    std::shared_ptr<OrvexEditBufferContext> m_context;
};
