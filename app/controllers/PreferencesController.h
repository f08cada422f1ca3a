#pragma once
// The user's preferences under /Preferences: the unit's preset numbering (kept by the unit), the
// stereo impulse-response import (kept by the librarian), the default file folders and the main
// window's geometry (the settings file, group "Preferences": read at start, written at exit).

#include "app/controllers/OrvexController.h"

class PreferencesController : public OrvexController {
    // No meta-object of its own: its texts are translated in OrvexController's context.
public:
    PreferencesController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                          NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);
    ~PreferencesController() override;

    // The documents folder's "Tarsel/Tones/Orvex/", ending with the separator.
    static QString baseFolder();

    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    QIntProperty* m_presetNumbering;
    QIntProperty* m_stereoWavToMono;
    QStringProperty* m_presetsFolder;
    QStringProperty* m_setlistsFolder;
    QStringProperty* m_bundlesFolder;
    QStringProperty* m_irsFolder;
    QIntProperty* m_mainWindowX;
    QIntProperty* m_mainWindowY;
    QIntProperty* m_mainWindowWidth;
    QIntProperty* m_mainWindowHeight;
};
