#pragma once
// A librarian connected to the simulated unit whose edit buffer holds the full test preset
// (blocks on both DSPs, a cab, trails, footswitch and controller assignments, snapshots), with
// readers of the same value in the context's edit buffer and in the unit's.

#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/tests/LibrarianTestRig.h"

#include <memory>
#include <string>
#include <vector>

class EditBufferWriteFixture : public LibrarianFixture {
protected:
    // The test table: the tests name its models and parameters.
    EditBufferWriteFixture() { m_testTable = true; }
    void SetUp() override;
    void TearDown() override;

    // The unit's edit buffer as the unit last exported it.
    KxOrvexPreset unitPreset();
    KxVariant unitValue(std::int32_t dsp, const char* group, const char* param);
    KxVariant editValue(std::int32_t dsp, const char* group, const char* param);
    // The group of the edit buffer (named in the unit's order after the read from the unit) at
    // the place of that group of the full preset; other groups keep their names.
    KxString group(std::int32_t dsp, const char* fullPresetGroup);
    // The edit buffer's block group at that place; empty for none.
    KxString editGroupAt(std::int32_t dsp, std::uint32_t path, std::uint32_t position);
    // The notes of that name taken from the application since the last take.
    std::vector<AppNote> notesNamed(const char* name);
    // Waits (bounded) until the application saw a note of that name.
    bool waitForNote(const char* name);
    std::vector<std::string> opsSince(std::size_t from);

    std::shared_ptr<OrvexEditBufferContext> m_context;
};
