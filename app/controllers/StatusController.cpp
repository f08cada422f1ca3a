/*
 * Turns the numeric result codes of the library into readable text and shows errors in a single
 * string property. The constructor translates a fixed table into a map once, message() looks codes
 * up in it, and onError() puts the result into the property with a closing period. The controller
 * only writes that property and does nothing when it changes.
 */
#include "app/controllers/StatusController.h"

#include "app/controllayer/QStringProperty.h"

#include <utility>

namespace {

// Holds the untranslated literal. A plain pointer is enough, since string literals live as long as
// the program, and the translation is made when the map is filled.
struct Message {
    int32_t code;
    const char* text;
};

} // namespace

// The table is static and shared, but each controller fills its own map. The texts are translated
// at that moment, so a translator has to be installed before the controller is created; a later
// change of language does not reach them.
StatusController::StatusController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                                   NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                   QObject* parent)
    : OrvexController(name, controlLayer, editor, factory, undoStack, parent),
      m_text(createStringPropertyAlwaysNotify(QStringLiteral("Text"), "", true, 32767, true)) {
    // QT_TR_NOOP changes nothing at run time; it only marks the literal for the translation tools.
    // A new row without it would still be shown, but would not be collected for translation. The
    // English text is also the lookup key, so rewording a row separates it from its existing
    // translation.
    static const Message kMessages[] = {
        {-1, QT_TR_NOOP("General failure")},
        {-2, QT_TR_NOOP("Out of memory error")},
        {-3, QT_TR_NOOP("Not implemented")},
        {-4, QT_TR_NOOP("Invalid parameter")},
        {-8000, QT_TR_NOOP("Operation failed because EdLib library not initialized properly")},
        {-8001, QT_TR_NOOP("Attempt to connect EdLib to device failed because it is already connected")},
        {-8002, QT_TR_NOOP("Operation failed because Edit Buffer Context not initialized properly")},
        {-8003, QT_TR_NOOP("Operation failed because Edit buffer is offline (not connected to device)")},
        {-8004, QT_TR_NOOP("Failed to connect because the firmware version is not compatible")},
        {-8100, QT_TR_NOOP("Malformed URI")},
        {-8101, QT_TR_NOOP("Bad or unrecognized path portion of the URI")},
        {-8102, QT_TR_NOOP("Device specified in URI does not match connected device")},
        {-8103, QT_TR_NOOP("URI is incompatible with data")},
        {-8200, QT_TR_NOOP("Unknown device communication error")},
        {-8201, QT_TR_NOOP("Device hasn't been initialized properly")},
        {-8202, QT_TR_NOOP("Service handshake unsuccessful")},
        {-8203, QT_TR_NOOP("Invalid DSP slot specified")},
        {-8204, QT_TR_NOOP("Invalid parameter ID specified")},
        {-8205, QT_TR_NOOP("Invalid assset (model) ID specified")},
        {-8206, QT_TR_NOOP("Data type mismatch")},
        {-8207, QT_TR_NOOP("Service is not online")},
        {-8208, QT_TR_NOOP("Update should be forced")},
        {-8209, QT_TR_NOOP("Service doesn't support the requested function")},
        {-8210, QT_TR_NOOP("Invalid preset data was detected")},
        {-8211, QT_TR_NOOP("Device appears to be bricked")},
        {-8212, QT_TR_NOOP("Timeout waiting for a response from device")},
        {-8213, QT_TR_NOOP("Request for device operation failed; returned NACK")},
        {-8214, QT_TR_NOOP("Badly formatted response from device")},
        {-8215, QT_TR_NOOP("Resource not found (or empty)")},
        {-8300, QT_TR_NOOP("Badly formed JSON")},
        {-8301, QT_TR_NOOP("Unrecognized or unimplemented encryption scheme")},
        {-8302, QT_TR_NOOP("Unrecognized or unimplemented compression scheme")},
        {-8303, QT_TR_NOOP("Encryption failed")},
        {-8304, QT_TR_NOOP("Decryption failed")},
        {-8305, QT_TR_NOOP("Compression failed")},
        {-8306, QT_TR_NOOP("Decompression failed")},
        {-8307, QT_TR_NOOP("Invalid Schema")},
        {-8308, QT_TR_NOOP("Unsupported version")},
        {-8309, QT_TR_NOOP("Incompatible target device")},
        {-8310, QT_TR_NOOP("Incompatible target device version")},
        {-8311, QT_TR_NOOP("No tone data in preset file")},
        {-8312, QT_TR_NOOP("Model specified in the file is not recognized")},
        {-8400, QT_TR_NOOP("Required IFF chunk not found")},
        {-8401, QT_TR_NOOP("End of container reached prematurely")},
        {-8402, QT_TR_NOOP("Import failed. Wav file is corrupted")},
        {-8403, QT_TR_NOOP("Import failed. File type is not supported")},
        {-8500, QT_TR_NOOP("No symbol table context")},
        {-8501, QT_TR_NOOP("DSP slot symbol not found")},
        {-8502, QT_TR_NOOP("Asset (model) symbol not found")},
        {-8503, QT_TR_NOOP("State (param) symbol not found")},
        {-8504, QT_TR_NOOP("Serialize Data Parse Error: no data")},
        {-8505, QT_TR_NOOP("Serialize Data Parse Error: bad form")},
        {-8506, QT_TR_NOOP("Unrecognized studio cab symbol")},
        {-8507, QT_TR_NOOP("Unrecognized DSP slot")},
        {-8508, QT_TR_NOOP("Cannot convert to/from serialized value")},
        {-8509, QT_TR_NOOP("Invalid DSP slot and param combination")},
        {-8510, QT_TR_NOOP("Invalid group and param combination")},
        {-8600, QT_TR_NOOP("Error serializing message objects to message pack")},
        {-8601, QT_TR_NOOP("Error unserializing message pack data to message objects")},
        {-8602, QT_TR_NOOP("Error serializing preset to message pack")},
        {-8603, QT_TR_NOOP("Error unserializing message pack data to preset")},
        {-8604, QT_TR_NOOP("No symbol lookup table present for models and parameters")},
        {-8605, QT_TR_NOOP("Preset data from device has invalid formatting")},
        {-8606, QT_TR_NOOP("Unexpected or bad data type in the preset")},
        {-8607, QT_TR_NOOP("Bad or unexpected topology expressed in the preset data")},
        {-8608, QT_TR_NOOP("Bad or unexpected zone counts in the preset data")},
        {-8609, QT_TR_NOOP("Unrecognized model symbol or ID in the preset data")},
        {-8610, QT_TR_NOOP("Invalid or bad block or block/param location specified in preset data")},
        {-417, QT_TR_NOOP("Invalid file path provided")},
    };
    // The order of the rows has no effect, as the map is keyed by code. Codes must be unique,
    // though: insert() replaces an earlier entry, so the last of two equal codes would win without
    // notice.
    for (const Message& entry : kMessages) {
        m_messages.insert(entry.code, tr(entry.text));
    }
}

// Gives a text for every code: -8207 yields "Service is not online", while -5, which has no row,
// yields "Error code -5". Zero has no row either and comes out as "Error code 0", so callers
// should test for success first.
QString StatusController::message(int32_t errorCode) const {
    // One search answers both whether the code is known and what its text is. The const lookup
    // also avoids detaching the map and adding an entry for an unknown code.
    const auto found = m_messages.constFind(errorCode);
    if (found != m_messages.constEnd()) {
        return found.value();
    }
    // Translated at the time of the call, unlike the table's texts, which keep the language they
    // were built with.
    return tr("Error code %1").arg(errorCode);
}

// Empty because a new status text calls for no action: there is nothing to write to the library.
void StatusController::onPropertyChanged() {}

void StatusController::onError(int32_t errorCode, QString) {
    // The period is added only here, so the table's texts must not end in one. A text of two
    // sentences has just its inner period: -8402 becomes "Import failed. Wav file is corrupted."
    // on display.
    m_text->setString(message(errorCode) + QLatin1Char('.'));
}
