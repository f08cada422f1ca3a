/*
 * Two overloads build a QRealProperty named "Real": the one taking a single format wraps it in a
 * display range and forwards to the one taking a list, which picks the constructor of the compiled
 * variant.
 */
#pragma once
// Makes real properties the same way in both variants of the framework (the updater's takes no
// step).

#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QRealProperty.h"

// The caller owns the result unless a parent is passed.
inline QRealProperty* makeRealProperty(NormalizationAlgorithmFactory* factory, double value, double minimum,
                                       double maximum, const QList<DisplayRange>& ranges,
                                       int algorithm = NormalizationAlgorithmFactory::Linear,
                                       QUndoStack* undoStack = nullptr, QObject* parent = nullptr,
                                       double step = 0.0) {
#ifdef KX_CONTROLLAYER_UPDATER
    // The parameter stays in the signature so that callers compile unchanged in both variants.
    Q_UNUSED(step)
    return new QRealProperty(QStringLiteral("Real"), value, minimum, maximum, true, QStringLiteral("Real"),
                             ranges, algorithm, factory, undoStack, parent);
#else
    return new QRealProperty(QStringLiteral("Real"), value, minimum, maximum, step, true,
                             QStringLiteral("Real"), ranges, algorithm, factory, undoStack, parent);
#endif
}

inline QRealProperty* makeRealProperty(NormalizationAlgorithmFactory* factory, double value, double minimum,
                                       double maximum, const QString& format,
                                       int algorithm = NormalizationAlgorithmFactory::Linear,
                                       QUndoStack* undoStack = nullptr, QObject* parent = nullptr,
                                       double step = 0.0) {
    // The single band ends one above the maximum, so the maximum lies inside it and not on its
    // edge: a range of 0 to 10 gets the band 0 to 11. The factor 1.0 leaves the shown number
    // unscaled.
    return makeRealProperty(factory, value, minimum, maximum,
                            QList<DisplayRange>{DisplayRange{minimum, maximum + 1.0, 1.0, format}}, algorithm,
                            undoStack, parent, step);
}
