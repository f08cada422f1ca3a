/*
 * Reads a marker block's state from the edit buffer and turns edits of it into requests to add,
 * remove or move the block. reloadMarker raises m_markerUpdating while it sets Active and
 * Position, and applyMarkerChange sends nothing to the library while that flag is up.
 */
#include "app/controllers/FlowMarkerController.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

int FlowMarkerController::readPosition() const {
    KxVariant position;
    return readValue(m_groupName, QStringLiteral("@position"), position) >= 0 ? int(position.toInt32()) : 0;
}

void FlowMarkerController::reloadMarker(const QStringList& activeTopologies) {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    KxVariant topology;
    if (librarian->getEditBufferValue(-1, KxVariant("global"),
                                      KxVariant(m_dspIndex == 0 ? "@topology0" : "@topology1"),
                                      topology) >= 0) {
        m_markerUpdating = true;
        m_active->setState(activeTopologies.contains(QString::fromUtf8(topology.stringValue().c_str())));
        m_markerUpdating = false;
    }
    // Emptied first, so that the name set by updateModel is a change for listeners even when the
    // model is the same.
    m_model->setString(QString());
    updateModel();
    m_markerUpdating = true;
    m_position->setValue(readPosition());
    m_markerUpdating = false;
}

bool FlowMarkerController::applyMarkerChange(QObject* sender) {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (sender != m_active && sender != m_position) {
        return false;
    }
    // Still true, because the result tells whose property it was and not whether anything was
    // sent.
    if (m_markerUpdating || librarian == nullptr) {
        return true;
    }
    const KxVariant group = kxTextVariant(m_groupName);
    if (sender == m_active) {
        if (m_active->state()) {
            KxVariant inOut = group;
            librarian->addBlock(m_dspIndex, inOut, KxVariant(std::int32_t(m_position->value())), 0);
        } else {
            librarian->removeBlock(m_dspIndex, group);
        }
        return true;
    }
    KxVariant current;
    if (readValue(m_groupName, QStringLiteral("@position"), current) < 0 ||
        int(current.toInt32()) == m_position->value()) {
        return true;
    }
    // When the library refuses the move, Position goes back to the value just read, with the flag
    // raised so that this does not start another move.
    if (librarian->moveBlock(m_dspIndex, group, KxVariant(std::uint32_t(m_position->value())), 0) < 0) {
        m_markerUpdating = true;
        m_position->setValue(int(current.toInt32()));
        m_markerUpdating = false;
    }
    return true;
}
